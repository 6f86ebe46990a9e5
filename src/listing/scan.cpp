#include "listing/scan.h"

#include "archive/file_id.h"
#include "directory/records.h"
#include "dos/diz.h"
#include "dos/names.h"
#include "dos/text.h"
#include "listing/rewrite.h"

namespace quilldex {

namespace {

// The description column, counted from 0.
constexpr std::size_t kDescriptionColumn = 13;
// The entry name holds at most 13 characters.
constexpr int kEntryNameLimit = 14;

bool scan_entry(RunState& state) {
  const std::string_view text = state.line.head;
  take_description(state.description, text, state.description_width);
  if (is_processed(state.line)) return copy_entry_line(state, true);

  take_entry_name(state.entry_name, text);
  join_path(state.entry_path, state.area_dir, state.entry_name);
  // The file is looked up in the area under the name DOS gives it; one DOS
  // cannot hold is missing on every host. An upload its uploader left
  // undescribed is opened, to be described by the FILE_ID.DIZ its archive
  // carries: the same object whose status the records show.
  const bool undescribed =
      state.descriptions_from_archives && state.line.tail_size == 0 &&
      text.find_first_not_of(" \t", state.entry_name.size()) == std::string_view::npos;
  std::optional<Entry> found;
  if (const auto name = dos_file_name(state.entry_name)) found = state.area->entry(*name, undescribed);
  std::optional<FileStatus> status;
  if (found) status = found->status;
  if (found && found->file) {
    if (const auto diz = file_id_diz(*found->file)) {
      copy_field(state.description, description_from_diz(*diz), {}, state.description_width);
    }
  }
  if (status) state.line.mark();
  if (!copy_entry_line(state, status.has_value())) return false;

  if (!status) {
    state.print(printable(state.entry_path) + " not found.  File skipped.\n");
    state.run_status = -1;
    return true;
  }
  if (!write_directory_records(state, state.entry_name, state.description, *status)) {
    return false;
  }
  ++state.files_added;
  return true;
}

}  // namespace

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
  while (state.listing->read_line(state.line)) {
    if (state.host.interrupted()) {
      state.print(kInterruptedMessage);
      return false;
    }
    // A last line without its line end, in a listing written to a moment
    // ago, may be one another program is still writing: it is left whole,
    // unread, for the next run.
    if (!state.line.ended && line_still_being_written(state)) {
      state.held_back = true;
      state.listing_read = state.listing->line_start();
      return true;
    }
    const bool ok =
        is_entry_start(state.line.first()) ? scan_entry(state) : copy_follow_line(state);
    if (!ok) return false;
  }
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
