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
// time, with the marks of the recorded entries waiting in them: one read
// for many entries, not one an entry.
constexpr std::int64_t kCopyBlock = std::int64_t{64} * 1024;
constexpr std::size_t kMostMarksWaiting = 4096;

bool copy_listing_bytes(RunState& state, std::int64_t end) {
  std::string block;
  std::int64_t block_at = state.marked_upto;
  std::size_t next = 0;
  while (state.marked_upto < end || next < state.marks_waiting.size()) {
    const EntryPlace* mark =
        next < state.marks_waiting.size() ? &state.marks_waiting[next] : nullptr;
    const std::int64_t upto = mark != nullptr ? mark->text_end : end;
    if (state.marked_upto == upto && mark != nullptr) {
      // An entry without its line end gains one with its mark, as under
      // -KEEP.
      std::string bytes(1, ENTRY_MARK);
      if (!mark->ended) bytes += "\r\n";
      if (!state.marked_copy->write_whole(bytes)) {
        state.print(kTempWriteError);
        return false;
      }
      ++next;
      continue;
    }
    const std::int64_t in_block = block_at + static_cast<std::int64_t>(block.size());
    if (state.marked_upto >= in_block) {
      block_at = state.marked_upto;
      if (!read_bytes(state.listing->file(), block_at, block,
                      std::min(end - block_at, kCopyBlock))) {
        state.print(kListingReadError);
        return false;
      }
      continue;
    }
    const std::int64_t n = std::min(upto, in_block) - state.marked_upto;
    if (!state.marked_copy->write_whole(std::string_view(block).substr(
            static_cast<std::size_t>(state.marked_upto - block_at), static_cast<std::size_t>(n)))) {
      state.print(kTempWriteError);
      return false;
    }
    state.marked_upto += n;
  }
  state.marks_waiting.clear();
  return true;
}

void close_all(RunState& state) {
  leave_area(state);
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
  state.marks_waiting.push_back(entry);
  if (entry.text_end - state.marked_upto < kCopyBlock &&
      state.marks_waiting.size() < kMostMarksWaiting) {
    return true;
  }
  return copy_listing_bytes(state, entry.text_end);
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
