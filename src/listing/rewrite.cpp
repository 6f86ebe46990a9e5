#include "listing/rewrite.h"

#include <algorithm>

#include "commit/commit.h"
#include "listing/scan.h"

namespace quilldex {

namespace {

bool write_temp_line(RunState& state) {
  if (state.temp_listing->write_line(state.line)) return true;
  state.print(kTempWriteError);
  return false;
}

// The marked copy takes FILES.BBS's bytes as they stand, a block at a
// time, up to `end`.
constexpr std::int64_t kCopyBlock = std::int64_t{64} * 1024;

bool copy_listing_bytes(RunState& state, std::int64_t end) {
  std::string block;
  while (state.marked_upto < end) {
    const std::int64_t want = std::min(end - state.marked_upto, kCopyBlock);
    if (!read_bytes(state.listing->file(), state.marked_upto, block, want)) {
      state.print(kListingReadError);
      return false;
    }
    if (!state.marked_copy->write_whole(block)) {
      state.print(kTempWriteError);
      return false;
    }
    state.marked_upto += want;
  }
  return true;
}

void close_all(RunState& state) {
  state.listing.reset();
  state.temp_listing.reset();
  state.marked_copy.reset();
  state.fms_dir.stream.reset();
  state.dir_file.stream.reset();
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

bool mark_recorded_entry(RunState& state) {
  if (state.temp_listing) return true;
  if (!state.marked_copy) {
    auto file = state.host.create_temp();
    if (!file) {
      state.print(kNoJournal);
      return false;
    }
    state.marked_copy = std::make_unique<TextWriter>(std::move(file));
  }
  const EntryPlace& entry = state.entry_place;
  if (!copy_listing_bytes(state, entry.text_end)) return false;
  // An entry without its line end gains one with its mark, as under -KEEP.
  std::string mark(1, ENTRY_MARK);
  if (!entry.ended) mark += "\r\n";
  if (!state.marked_copy->write_whole(mark)) {
    state.print(kTempWriteError);
    return false;
  }
  return true;
}

int abandon_run(RunState& state) {
  close_all(state);
  return 1;
}

int finish_listing(RunState& state) {
  if (state.host.interrupted()) {
    state.print(kInterruptedMessage);
    return abandon_run(state);
  }
  ListingEnd end = ListingEnd::Rewrite;
  if (!state.temp_listing && state.run_status == 0) {
    end = ListingEnd::Empty;
  } else if (!state.temp_listing) {
    // A file was missing: the listing stays, with the marks of what was
    // recorded, so that the next run records only what is new.
    if (!state.marked_copy) {
      end = ListingEnd::Leave;
    } else if (copy_listing_bytes(state, state.listing_read)) {
      state.temp_listing = std::move(state.marked_copy);
    } else {
      return abandon_run(state);
    }
  }
  // A test run stops where the commit would begin, once it has checked
  // what the commit would need.
  if ((state.test_run ? rehearse_commit(state, end) : commit_run(state, end)) != 0) {
    return abandon_run(state);
  }
  close_all(state);
  if (state.files_added == 0) {
    state.print("No new files added.\n\n");
  } else {
    state.print(std::to_string(state.files_added) + " files added.\n\n");
  }
  return state.run_status == 0 ? 0 : 255;
}

}  // namespace quilldex
