#include "listing/scan.h"

#include "archive/file_id.h"
#include "directory/records.h"
#include "dos/continuation.h"
#include "dos/diz.h"
#include "dos/names.h"
#include "dos/text.h"
#include "listing/duplicates.h"
#include "listing/rewrite.h"

namespace quilldex {

namespace {

// The description column, counted from 0.
constexpr std::size_t kDescriptionColumn = 13;
// The entry name holds at most 13 characters.
constexpr int kEntryNameLimit = 14;

// Writes the records of the entry that waited for its continuation lines.
// Under -ID, one undescribed and not continued takes its description from
// its FILE_ID.DIZ's first line with text and its extended lines from the
// lines after that.
bool write_pending_entry(RunState& state) {
  PendingEntry& p = state.pending;
  if (!p.waiting) return true;
  p.waiting = false;
  if (p.diz) {
    if (p.continued) {
      copy_field(p.description, description_from_diz(*p.diz), {}, state.description_width);
    } else {
      describe_from_diz(state, *p.diz, p.description, p.extended);
    }
  }
  if (!write_directory_records(state, p.name, p.description, p.status, p.extended) ||
      !mark_recorded_entry(state)) {
    return false;
  }
  if (state.skip_duplicates) note_recorded(state, p.name);
  ++state.files_added;
  return true;
}

// A line after a waiting entry: one that goes on describing it is taken
// (the first ten with text), and copied as any follow line is; any other
// ends the entry's description, and its records are written.
bool continue_pending_entry(RunState& state, bool& taken) {
  taken = false;
  if (!state.pending.waiting) return true;
  if (!is_entry_start(state.line.first())) {
    if (auto text = continuation_text(state.line.head)) {
      PendingEntry& p = state.pending;
      p.continued = true;
      if (!text->empty() && p.extended.size() < kMostExtendedLines) {
        p.extended.push_back(std::move(*text));
      }
      taken = true;
      return copy_follow_line(state);
    }
  }
  return write_pending_entry(state);
}

// Notes where the entry just read lies, before it is copied.
void place_entry(RunState& state) {
  const Line& line = state.line;
  EntryPlace& place = state.entry_place;
  place.line = state.listing->line_start();
  place.text_end =
      place.line + static_cast<std::int64_t>(line.lead + line.head.size()) + line.tail_size;
  place.ended = line.ended;
  place.copied = state.temp_listing ? state.temp_listing->length() : 0;
}

// A last line still being written that goes on with the entry before it:
// a continuation line of an entry whose records wait for its lines, or a
// follow line of a missing entry that -MISSING leaves out with its lines.
bool goes_on_with_entry(const RunState& state) {
  if (is_entry_start(state.line.first())) return false;
  return !state.keep_following ||
         (state.pending.waiting && continuation_text(state.line.head).has_value());
}

// The last line, still being written, is left for the next run, and with
// it the entry it goes on with and the lines between them, all as they
// are: the next run takes the entry with all its lines, once. Otherwise
// the entry before it is whole.
bool hold_back(RunState& state) {
  if (!goes_on_with_entry(state)) {
    state.listing_read = state.listing->line_start();
    return write_pending_entry(state);
  }
  state.pending.waiting = false;
  state.listing_read = state.entry_place.line;
  if (state.temp_listing && !state.temp_listing->cut(state.entry_place.copied)) {
    state.print(kTempWriteError);
    return false;
  }
  return true;
}

bool scan_entry(RunState& state) {
  place_entry(state);
  const std::string_view text = state.line.head;
  take_description(state.description, text, state.description_width);
  if (is_processed(state.line)) return copy_entry_line(state, true);

  take_entry_name(state.entry_name, text);
  // The file is looked up in the area under the name DOS gives it; one DOS
  // cannot hold is missing on every host. An upload its uploader left
  // undescribed is opened, to be described by the FILE_ID.DIZ its archive
  // carries: the same object whose status the records show.
  const bool undescribed =
      state.descriptions_from_archives && state.line.tail_size == 0 &&
      text.find_first_not_of(" \t", state.entry_name.size()) == std::string_view::npos;
  std::optional<Entry> found;
  if (const auto name = dos_file_name(state.entry_name))
    found = state.area->entry(*name, undescribed);
  std::optional<FileStatus> status;
  if (found) status = found->status;
  std::optional<std::string> diz;
  if (found && found->file) diz = file_id_diz(*found->file);
  if (diz && !state.extended_descriptions) {
    copy_field(state.description, description_from_diz(*diz), {}, state.description_width);
  }
  if (status) state.line.mark();
  if (!copy_entry_line(state, status.has_value())) return false;
  if (status && state.skip_duplicates) {
    // One the board records already is processed as one recorded now.
    const auto recorded = already_recorded(state, state.entry_name);
    if (!recorded) return false;
    if (*recorded) {
      join_path(state.entry_path, state.area_dir, state.entry_name);
      state.print(printable(state.entry_path) + " already recorded.  File skipped.\n");
      return mark_recorded_entry(state);
    }
  }

  if (!status) {
    join_path(state.entry_path, state.area_dir, state.entry_name);
    state.print(printable(state.entry_path) + " not found.  File skipped.\n");
    state.run_status = -1;
    return true;
  }
  if (state.extended_descriptions) {
    // Its records wait for the lines that go on describing it.
    PendingEntry& p = state.pending;
    p.waiting = true;
    p.name = state.entry_name;
    p.description = state.description;
    p.status = *status;
    p.diz = std::move(diz);
    p.extended.clear();
    p.continued = false;
    return true;
  }
  if (!write_directory_records(state, state.entry_name, state.description, *status) ||
      !mark_recorded_entry(state)) {
    return false;
  }
  if (state.skip_duplicates) note_recorded(state, state.entry_name);
  ++state.files_added;
  return true;
}

}  // namespace

void describe_from_diz(RunState& state, std::string_view diz, std::string& description,
                       std::vector<std::string>& extended) {
  auto lines = diz_lines(diz);
  if (lines.empty()) return;
  const std::size_t start = lines.front().find_first_not_of(' ');
  copy_field(description, std::string_view(lines.front()).substr(start), {},
             state.description_width);
  for (std::size_t i = 1; i < lines.size() && extended.size() < kMostExtendedLines; ++i) {
    extended.push_back(std::move(lines[i]));
  }
}

bool is_entry_start(unsigned char byte) {
  return (byte >= 0x21 && byte <= 0x2B) || (byte >= '0' && byte <= '9') ||
         (byte >= '@' && byte <= 'Z') || byte == '_';
}

void take_entry_name(std::string& name, std::string_view line) {
  copy_field(name, line, " \t", kEntryNameLimit);
}

void take_description(std::string& description, std::string_view line, int width) {
  if (line.size() <= kDescriptionColumn) {
    description.clear();
    return;
  }
  std::string_view rest = line.substr(kDescriptionColumn);
  const std::size_t start = rest.find_first_not_of(' ');
  rest.remove_prefix(start == std::string_view::npos ? rest.size() : start);
  copy_field(description, rest, {}, width);
}

bool is_processed(const Line& line) { return line.last() == ENTRY_MARK; }

bool line_still_being_written(RunState& state) {
  const auto status = state.listing->file().status();
  if (!status) return false;
  const std::int64_t age = state.host.now() - status->mtime;
  return age >= -kLineSettleSeconds && age < kLineSettleSeconds;
}

bool scan_listing(RunState& state) {
  // Lines that another program appended while the scan ran are read too,
  // once, as far as the reader goes on, so that an entry waiting for its
  // continuation lines takes those among them; what arrives later stays
  // in FILES.BBS for the next run.
  for (bool again = true;; again = false) {
    while (state.listing->read_line(state.line)) {
      if (state.host.interrupted()) {
        state.print(kInterruptedMessage);
        return false;
      }
      // A last line without its line end, in a listing written to a moment
      // ago, may be one another program is still writing: it is left whole,
      // unread, for the next run.
      if (!state.line.ended && line_still_being_written(state)) return hold_back(state);
      bool taken = false;
      if (!continue_pending_entry(state, taken)) return false;
      if (taken) continue;
      const bool ok =
          is_entry_start(state.line.first()) ? scan_entry(state) : copy_follow_line(state);
      if (!ok) return false;
    }
    if (!again || !state.listing->resume()) break;
  }
  if (!write_pending_entry(state)) return false;
  if (state.host.interrupted()) {
    state.print(kInterruptedMessage);
    return false;
  }
  if (state.listing->failed()) {
    state.print(kListingReadError);
    return false;
  }
  state.listing_read = state.listing->consumed();
  return true;
}

}  // namespace quilldex
