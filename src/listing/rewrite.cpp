#include "listing/rewrite.h"

#include <algorithm>
#include <vector>

#include "commit/journal.h"
#include "directory/directory_file.h"
#include "listing/scan.h"

namespace quilldex {

namespace {

constexpr std::string_view kTempWriteError = "Error writing to temporary FILES.BBS.\n";
constexpr std::string_view kListingWriteError = "Error writing to FILES.BBS.\n";
constexpr std::int64_t kCopyBlock = std::int64_t{64} * 1024;
// As for a temporary listing that cannot be made.
constexpr std::string_view kNoJournal = "File not found: temporary FILES.BBS.\n";

bool write_temp_line(RunState& state) {
  if (state.temp_listing->write_line(state.line)) return true;
  state.print(kTempWriteError);
  return false;
}

// The directory files of the run, each once, with the message a failure
// on it prints.
struct Target {
  DirectoryFile* file;
  std::string_view message;
  DirectoryIntent intent;
};

std::vector<Target> targets(RunState& state) {
  std::vector<Target> out;
  if (state.fms_dir.is_open()) {
    out.push_back({&state.fms_dir, "Error writing to FMS directory.\n", {}});
  }
  if (state.dir_file.is_open() &&
      (!state.fms_dir.is_open() || state.dir_file.stream != state.fms_dir.stream)) {
    out.push_back({&state.dir_file, "Error writing to DIR directory.\n", {}});
  }
  return out;
}

// Takes back the records already written into directory files before the
// commit.
void roll_back(std::vector<Target>& written) {
  for (auto& t : written) {
    if (t.file->stream->written) roll_back_directory(*t.file->stream->target, t.intent);
  }
}

// The new state of FILES.BBS: the new listing, then what other programs
// appended to it while the run went on, which stays for the next run.
bool bring_listing_to_new_state(RunState& state, Journal& journal, const Intent& intent) {
  File& listing = state.listing->file();
  std::string tail;
  std::int64_t size = -1;
  // The tail is saved before FILES.BBS is touched; lines appended while it
  // was being saved are saved too, so that only the rewrite's own writes
  // remain between the last look at the file and its new state.
  int waits = 0;
  for (int saves = 0; saves < 16;) {
    size = listing.size();
    if (size < intent.listing_read ||
        !read_bytes(listing, intent.listing_read, tail, size - intent.listing_read)) {
      return false;
    }
    // A tail that ends inside a line is a line still being written: it is
    // read again once it is whole, so that it is not cut in two.
    if (!tail.empty() && tail.back() != '\n' && waits < 100) {
      ++waits;
      state.host.pause();
      continue;
    }
    if (!journal.save_tail(tail, size)) return false;
    ++saves;
    if (listing.size() == size) break;
  }
  File* source = intent.end == ListingEnd::Rewrite ? &journal.file() : nullptr;
  return apply_listing(
      listing, source, intent.new_listing, intent.kept_prefix, tail, size,
      [&state] { state.host.pause(); }, true);
}

// The bytes the file at `a` and the file at `b` begin with alike, up to
// `most`; -1 after a read error.
std::int64_t common_prefix(File& a, File& b, std::int64_t most) {
  std::string x(kCopyBlock, '\0');
  std::string y(kCopyBlock, '\0');
  std::int64_t at = 0;
  while (at < most) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(most - at, kCopyBlock));
    const std::int64_t got_a = a.read_at(at, x.data(), want);
    const std::int64_t got_b = b.read_at(at, y.data(), want);
    if (got_a < 0 || got_b < 0) return -1;
    const auto got = static_cast<std::size_t>(std::min(got_a, got_b));
    const auto differ =
        std::mismatch(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(got), y.begin());
    const auto same = static_cast<std::int64_t>(differ.first - x.begin());
    at += same;
    if (same < static_cast<std::int64_t>(want)) break;
  }
  return at;
}

// Puts the new listing into the journal from where it first differs from
// FILES.BBS: what it leaves as it was is never written, so a listing
// that only gained entries at its end costs only those in the journal
// and in FILES.BBS.
// Returns the message of a failure, or nothing.
std::string_view stage_new_listing(RunState& state, Intent& intent) {
  TextWriter& temp = *state.temp_listing;
  if (!temp.flush()) return kTempWriteError;
  intent.new_listing = temp.written();
  const std::int64_t kept = common_prefix(temp.file(), state.listing->file(),
                                          std::min(intent.new_listing, intent.listing_read));
  if (kept < 0) return "Error reading FILES.BBS.\n";
  intent.kept_prefix = kept;
  File& journal = *state.journal;
  std::string block(kCopyBlock, '\0');
  for (std::int64_t at = kept; at < intent.new_listing;) {
    const auto want =
        static_cast<std::size_t>(std::min<std::int64_t>(intent.new_listing - at, kCopyBlock));
    const std::int64_t got = temp.file().read_at(at, block.data(), want);
    if (got <= 0) return kTempWriteError;
    const auto size = static_cast<std::size_t>(got);
    if (journal.write_at(kJournalListingStart + at - kept, block.data(), size) != size) {
      return kTempWriteError;
    }
    at += got;
  }
  return {};
}

void close_all(RunState& state) {
  state.listing.reset();
  state.temp_listing.reset();
  state.journal.reset();
  state.fms_dir.stream.reset();
  state.dir_file.stream.reset();
}

int count_and_close(RunState& state) {
  if (state.files_added == 0) {
    state.print("No new files added.\n\n");
  } else {
    state.print(std::to_string(state.files_added) + " files added.\n\n");
  }
  close_all(state);
  return state.run_status == 0 ? 0 : 255;
}

}  // namespace

bool copy_follow_line(RunState& state) {
  if (!state.keep_following || !state.temp_listing) return true;
  return write_temp_line(state);
}

bool copy_entry_line(RunState& state, bool found) {
  // Only -MISSING takes a missing file's entry, and the lines that follow
  // it, out of the listing.
  state.keep_following = found || !state.delete_missing;
  if (!state.temp_listing || !state.keep_following) return true;
  return write_temp_line(state);
}

int abandon_run(RunState& state) {
  state.temp_listing.reset();
  state.journal.reset();
  if (state.journal_made) state.host.remove_file(journal_path(state.area_dir));
  close_all(state);
  return 1;
}

int finish_listing(RunState& state) {
  // Lines that another program appended while the scan ran are processed
  // too; what arrives later still stays in FILES.BBS for the next run.
  if (state.listing->resume() && !scan_listing(state)) return abandon_run(state);
  if (state.host.interrupted()) {
    state.print(kInterruptedMessage);
    return abandon_run(state);
  }

  Intent intent;
  intent.end = state.temp_listing      ? ListingEnd::Rewrite
               : state.run_status == 0 ? ListingEnd::Empty
                                       : ListingEnd::Leave;
  std::vector<Target> files = targets(state);
  bool records = false;
  for (const auto& t : files) records = records || t.file->stream->records != nullptr;
  if (intent.end == ListingEnd::Leave && !records) return count_and_close(state);

  File& listing = state.listing->file();
  intent.listing = listing.identity();
  // The text ends at a Ctrl-Z, and what stands after it is dropped with it.
  intent.listing_read = state.listing->at_ctrl_z() ? listing.size() : state.listing->fetched();
  if (intent.end != ListingEnd::Leave) {
    // The run changes the file it read, and only while FILES.BBS still
    // names it: a listing put in its place meanwhile was never read.
    if (!listing.writable() || intent.listing_read < 0 ||
        state.host.identity_of(state.listing_path) != intent.listing) {
      state.print(kListingWriteError);
      return abandon_run(state);
    }
  }

  state.journal = state.host.create_new(journal_path(state.area_dir));
  if (!state.journal) {
    state.print(kNoJournal);
    return abandon_run(state);
  }
  state.journal_made = true;
  File* journal_file = state.journal.get();
  if (!start_journal(*journal_file)) {
    state.print(kTempWriteError);
    return abandon_run(state);
  }
  if (state.temp_listing) {
    const std::string_view failure = stage_new_listing(state, intent);
    if (!failure.empty()) {
      state.print(failure);
      return abandon_run(state);
    }
  }
  Journal journal(state.host, journal_path(state.area_dir), *journal_file);

  for (auto& t : files) {
    if (!prepare_directory_file(*t.file, t.intent)) {
      state.print(t.message);
      return abandon_run(state);
    }
    if (t.intent.length > 0) intent.directories.push_back(t.intent);
  }
  if (!journal.prepare(intent)) {
    state.print(kTempWriteError);
    return abandon_run(state);
  }
  for (auto& t : files) {
    if (!write_directory_file(*t.file, t.intent)) {
      state.print(t.message);
      roll_back(files);
      return abandon_run(state);
    }
  }
  if (state.host.interrupted()) {
    state.print(kInterruptedMessage);
    roll_back(files);
    return abandon_run(state);
  }
  if (!journal.commit()) {
    state.print(kTempWriteError);
    roll_back(files);
    return abandon_run(state);
  }

  // Committed: the records stand. Should FILES.BBS not take its new state
  // now, the journal stays, and the next run completes it.
  if (intent.end != ListingEnd::Leave && !bring_listing_to_new_state(state, journal, intent)) {
    state.print(kListingWriteError);
    state.journal_made = false;
    close_all(state);
    return 1;
  }
  close_all(state);
  state.journal_made = false;
  // A journal that cannot be removed is finished again, to the same end,
  // by the next run.
  state.host.remove_file(journal_path(state.area_dir));
  return count_and_close(state);
}

}  // namespace quilldex
