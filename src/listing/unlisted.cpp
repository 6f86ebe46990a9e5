#include "listing/unlisted.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "archive/file_id.h"
#include "directory/records.h"
#include "dos/diz.h"
#include "dos/names.h"
#include "dos/text.h"
#include "listing/duplicates.h"
#include "listing/scan.h"

namespace quilldex {

namespace {

constexpr std::string_view kFolderReadError = "Error reading the area's folder.\n";
// An entry's name is padded with blanks to its 13 characters.
constexpr std::size_t kEntryNameWidth = 13;

// A name of the folder: upper-cased, and as the folder spells it.
struct Unlisted {
  NameKey key{};
  NameKey spelled{};
  bool struck = false;  // listed or recorded already
};

bool before(const Unlisted& a, const Unlisted& b) {
  return a.key != b.key ? a.key < b.key : a.spelled < b.spelled;
}

// Keeps the smallest `most` names, each upper-cased name once (of two
// spellings, the smaller), in order. True when some were dropped.
bool keep_smallest(std::vector<Unlisted>& batch, std::size_t most) {
  std::sort(batch.begin(), batch.end(), before);
  batch.erase(std::unique(batch.begin(), batch.end(),
                          [](const Unlisted& a, const Unlisted& b) { return a.key == b.key; }),
              batch.end());
  if (batch.size() <= most) return false;
  batch.resize(most);
  return true;
}

// A name the run leaves alone whatever the file is: FILES.BBS, and a
// journal's extension.
bool own_name(RunState& state, const NameKey& key) {
  const auto listing = name_key(state.listing_name);
  if (listing && *listing == key) return true;
  const std::string_view name = name_text(key);
  return name.ends_with(".QDL");
}

// The next batch: the smallest names past `after`. False when the folder
// cannot be read; `more` tells whether names past the batch remain.
bool gather(RunState& state, const std::optional<NameKey>& after, std::vector<Unlisted>& batch,
            bool& more) {
  batch.clear();
  more = false;
  const bool ok = state.area->list_names([&](std::string_view name) {
    if (!is_dos_file_name(name)) return;
    const auto key = name_key(name);
    if (!key || (after && *key <= *after) || own_name(state, *key)) return;
    Unlisted u;
    u.key = *key;
    std::copy(name.begin(), name.end(), u.spelled.begin());
    batch.push_back(u);
    if (batch.size() >= 2 * kMostUnlistedAtOnce && keep_smallest(batch, kMostUnlistedAtOnce)) {
      more = true;
    }
  });
  if (!ok) {
    state.print(kFolderReadError);
    return false;
  }
  if (keep_smallest(batch, kMostUnlistedAtOnce)) more = true;
  return true;
}

void strike(std::vector<Unlisted>& batch, std::string_view name) {
  const auto key = name_key(name);
  if (!key) return;
  const auto at = std::lower_bound(batch.begin(), batch.end(), *key,
                                   [](const Unlisted& u, const NameKey& k) { return u.key < k; });
  if (at != batch.end() && at->key == *key) at->struck = true;
}

// Strikes off the names an entry of FILES.BBS carries, processed or new,
// the lines appended since the scan read it included: read through a
// handle of its own.
bool strike_listed(RunState& state, std::vector<Unlisted>& batch) {
  auto file = state.area->open_listing(state.listing_name);
  if (!file) {
    state.print(kListingReadError);
    return false;
  }
  TextReader reader(std::move(file), nullptr);
  Line line;
  std::string name;
  while (reader.read_line(line)) {
    if (!is_entry_start(line.first())) continue;
    take_entry_name(name, line.head);
    strike(batch, name);
  }
  if (reader.failed()) {
    state.print(kListingReadError);
    return false;
  }
  return true;
}

// One of the run's directory files, found in the area.
bool is_directory_file(RunState& state, File& file) {
  const FileId id = file.identity();
  if (!id.known()) return false;
  for (const DirectoryFile* d : {&state.fms_dir, &state.dir_file}) {
    if (d->is_open() && d->stream->target->identity() == id) return true;
  }
  return false;
}

// Under -KEEP, the new listing's entry line for the file, marked; the
// line before it ended first, when it was not.
bool append_entry_line(RunState& state, std::string_view name, std::string_view description) {
  TextWriter& out = *state.temp_listing;
  std::string bytes;
  if (out.length() > 0) {
    char last = 0;
    if (!out.flush() || out.file().read_at(out.length() - 1, &last, 1) != 1) {
      state.print(kTempWriteError);
      return false;
    }
    if (last != '\n') bytes += "\r\n";
  }
  bytes += name;
  bytes.append(kEntryNameWidth - std::min(kEntryNameWidth, name.size()), ' ');
  bytes += description;
  bytes += ENTRY_MARK;
  bytes += "\r\n";
  if (!out.write_whole(bytes)) {
    state.print(kTempWriteError);
    return false;
  }
  return true;
}

// Records the file of the name, when it is one to record.
bool record_one(RunState& state, const Unlisted& u) {
  auto found = state.area->plain_file(name_text(u.spelled));
  if (!found || !found->file || is_directory_file(state, *found->file)) return true;
  const std::int64_t age = state.host.now() - found->status.mtime;
  if (age >= -kLineSettleSeconds && age < kLineSettleSeconds) return true;
  const std::string name(name_text(u.key));
  std::string description;
  std::vector<std::string> extended;
  if (state.descriptions_from_archives) {
    if (const auto diz = file_id_diz(*found->file)) {
      if (state.extended_descriptions) {
        describe_from_diz(state, *diz, description, extended);
      } else {
        copy_field(description, description_from_diz(*diz), {}, state.description_width);
      }
    }
  }
  join_path(state.entry_path, state.area_dir, name);
  state.print(printable(state.entry_path) + " not listed.  File recorded.\n");
  if (!write_directory_records(state, name, description, found->status, extended)) return false;
  if (state.temp_listing && !append_entry_line(state, name, description)) return false;
  ++state.files_added;
  return true;
}

}  // namespace

bool record_unlisted(RunState& state) {
  std::vector<Unlisted> batch;
  std::optional<NameKey> after;
  for (bool more = true; more;) {
    if (!gather(state, after, batch, more)) return false;
    if (batch.empty()) break;
    after = batch.back().key;
    if (!strike_listed(state, batch) ||
        !read_recorded(state, [&batch](std::string_view name) { strike(batch, name); })) {
      return false;
    }
    for (const Unlisted& u : batch) {
      if (state.host.interrupted()) {
        state.print(kInterruptedMessage);
        return false;
      }
      if (!u.struck && !record_one(state, u)) return false;
    }
  }
  return true;
}

}  // namespace quilldex
