#include "listing/unlisted.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "archive/file_id.h"
#include "directory/records.h"
#include "dos/diz.h"
#include "dos/names.h"
#include "dos/text.h"
#include "listing/duplicates.h"
#include "listing/folder_names.h"
#include "listing/scan.h"

namespace quilldex {

namespace {

constexpr std::string_view kFolderReadError = "Error reading the area's folder.\n";
// An entry's name is padded with blanks to its 13 characters.
constexpr std::size_t kEntryNameWidth = 13;

// Set in a folder name's spelling once the name is found listed or
// recorded.
constexpr std::uint16_t kStruck = 0x8000;
constexpr std::size_t kMostNameLength = 12;
// The names read from FILES.BBS and the directory files are sorted a
// block at a time and struck off in one pass along the folder's: 512 KiB
// of ranks, and as much again for their sort, so that the names of a
// directory file in no order, a board's recorded as they came, are a few
// folder names apart in each pass and the pass goes through the folder's
// in order, not by leaps.
constexpr std::size_t kStrikeBlock = 65536;
// A name is looked for first among the next two folder names, then among
// this many from there, halving them with no branch to guess, where they
// lie in one block and the last of them does not rank below it.
constexpr std::size_t kNextNames = 2;
constexpr std::size_t kNearNames = 32;

FolderName folder_name(std::uint64_t rank, std::string_view spelled) {
  std::uint16_t small = 0;
  for (std::size_t i = 0; i < spelled.size(); ++i) {
    if (spelled[i] >= 'a' && spelled[i] <= 'z') {
      small = static_cast<std::uint16_t>(small | 1U << (kMostNameLength - 1 - i));
    }
  }
  return {rank, small};
}

// The name as the folder spells it.
std::string spelling_of(const FolderName& n) {
  std::string name = dos_name_of_rank(n.rank);
  for (std::size_t i = 0; i < name.size(); ++i) {
    if ((n.spelling >> (kMostNameLength - 1 - i) & 1U) != 0) {
      name[i] = static_cast<char>(name[i] - 'A' + 'a');
    }
  }
  return name;
}

// The rank of a name as DOS finds it (name_key), any case; nothing for a
// name DOS itself could not make.
std::optional<std::uint64_t> rank_as_found(std::string_view name) {
  // A full stop with nothing after it means no extension.
  if (name.size() > 1 && name.back() == '.' && name.find('.') == name.size() - 1) {
    name.remove_suffix(1);
  }
  return dos_name_rank(name);
}

// A name the run leaves alone whatever the file is: FILES.BBS, and a
// journal's extension.
bool own_name(std::uint64_t rank, const std::optional<std::uint64_t>& listing,
              std::string_view name) {
  if (listing && *listing == rank) return true;
  constexpr std::string_view kJournal = ".QDL";
  return name.size() > kJournal.size() &&
         std::equal(kJournal.begin(), kJournal.end(), name.end() - kJournal.size(),
                    [](char j, char c) { return j == (c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c); });
}

// The folder's names, listed once: each DOS name one time, in order, as
// the folder spells it (of two spellings, the smaller). False when the
// folder cannot be read.
bool gather(RunState& state, FolderNames& names) {
  const auto key = name_key(state.listing_name);
  const auto listing = key ? dos_name_rank(name_text(*key)) : std::nullopt;
  const bool ok = state.area->list_names([&](std::string_view name) {
    const auto rank = dos_name_rank(name);
    if (rank && !own_name(*rank, listing, name)) names.push_back(folder_name(*rank, name));
  });
  if (!ok) {
    state.print(kFolderReadError);
    return false;
  }
  sort_folder_names(names);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (kept == 0 || names[kept - 1].rank != names[i].rank) names[kept++] = names[i];
  }
  names.truncate(kept);
  return true;
}

// The first of the kNearNames names from `near` that does not rank below
// `rank`, the last of them not being one that does.
std::size_t first_near(const FolderName* near, std::uint64_t rank) {
  std::size_t below = 0;  // the names known to rank below it
  for (std::size_t half = kNearNames / 2; half > 0; half /= 2) {
    const std::uint64_t r = near[below + half - 1].rank;
    below = r < rank ? below + half : below;
  }
  return below;
}

// The first of the folder's names from `at`, every one before which ranks
// below `rank`, that does not: among the next names, as names read in
// order are found, then among the names near, or else by steps that
// double and then halve.
std::size_t first_not_below(FolderNames& names, std::size_t at, std::uint64_t rank) {
  const std::size_t end = names.size();
  for (std::size_t i = 0; i < kNextNames; ++i, ++at) {
    if (at == end || names[at].rank >= rank) return at;
  }
  if (end - at >= kNearNames &&
      (at & (FolderNames::kBlock - 1)) <= FolderNames::kBlock - kNearNames &&
      names[at + kNearNames - 1].rank >= rank) {
    return at + first_near(&names[at], rank);
  }
  // The first that does not is in [at, past], `past` being the end or a
  // name that does not.
  std::size_t past = at;
  for (std::size_t step = 1; past != end && names[past].rank < rank; step *= 2) {
    at = past + 1;
    past = end - past > step ? past + step : end;
  }
  while (at != past) {
    const std::size_t mid = at + (past - at) / 2;
    if (names[mid].rank < rank) {
      at = mid + 1;
    } else {
      past = mid;
    }
  }
  return at;
}

// Strikes off the folder's names among `block`, which it empties, using
// `spare` to sort it: each looked for past the one before it, so that
// names read in order or a few folder names apart cost a step or two each.
void strike_block(FolderNames& names, std::vector<std::uint64_t>& block,
                  std::span<std::uint64_t> spare) {
  sort_ranks(block, spare);
  std::size_t at = 0;
  for (const std::uint64_t rank : block) {
    at = first_not_below(names, at, rank);
    if (at == names.size()) break;
    if (names[at].rank == rank) names[at].spelling |= kStruck;
  }
  block.clear();
}

// Gathers the names handed to it and strikes them off a block at a time.
class Striker {
 public:
  explicit Striker(FolderNames& names)
      : names_(names), spare_(std::make_unique_for_overwrite<std::uint64_t[]>(kStrikeBlock)) {
    block_.reserve(kStrikeBlock);
  }
  void take(std::string_view name) {
    const auto rank = rank_as_found(name);
    if (!rank) return;
    block_.push_back(*rank);
    if (block_.size() == kStrikeBlock) strike_block(names_, block_, spare());
  }
  void finish() { strike_block(names_, block_, spare()); }

 private:
  std::span<std::uint64_t> spare() { return {spare_.get(), kStrikeBlock}; }

  FolderNames& names_;
  std::vector<std::uint64_t> block_;
  std::unique_ptr<std::uint64_t[]> spare_;  // for the block's sort
};

// Strikes off the names an entry of FILES.BBS carries, processed or new,
// the lines appended since the scan read it included: read through a
// handle of its own.
bool strike_listed(RunState& state, Striker& striker) {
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
    striker.take(name);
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
bool record_one(RunState& state, const FolderName& n) {
  auto found = state.area->plain_file(spelling_of(n));
  if (!found || !found->file || is_directory_file(state, *found->file)) return true;
  const std::int64_t age = state.host.now() - found->status.mtime;
  if (age >= -kLineSettleSeconds && age < kLineSettleSeconds) return true;
  const std::string name = dos_name_of_rank(n.rank);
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
  FolderNames names;
  if (!gather(state, names)) return false;
  Striker striker(names);
  if (!strike_listed(state, striker) ||
      !read_recorded(state, [&striker](std::string_view name) { striker.take(name); })) {
    return false;
  }
  striker.finish();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const FolderName& n = names[i];
    if (state.host.interrupted()) {
      state.print(kInterruptedMessage);
      return false;
    }
    if ((n.spelling & kStruck) == 0 && !record_one(state, n)) return false;
  }
  return true;
}

}  // namespace quilldex
