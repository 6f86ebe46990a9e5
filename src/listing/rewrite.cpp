#include "listing/rewrite.h"

#include "commit/commit.h"
#include "listing/scan.h"

namespace quilldex {

namespace {

bool write_temp_line(RunState& state) {
  if (state.temp_listing->write_line(state.line)) return true;
  state.print(kTempWriteError);
  return false;
}

void close_all(RunState& state) {
  state.listing.reset();
  state.temp_listing.reset();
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

int abandon_run(RunState& state) {
  close_all(state);
  return 1;
}

int finish_listing(RunState& state) {
  // Lines that another program appended while the scan ran are processed
  // too; what arrives later stays in FILES.BBS for the next run.
  if (!state.held_back && state.listing->resume() && !scan_listing(state)) {
    return abandon_run(state);
  }
  if (state.host.interrupted()) {
    state.print(kInterruptedMessage);
    return abandon_run(state);
  }
  const ListingEnd end = state.temp_listing      ? ListingEnd::Rewrite
                         : state.run_status == 0 ? ListingEnd::Empty
                                                 : ListingEnd::Leave;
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
