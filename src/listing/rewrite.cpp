#include "listing/rewrite.h"

#include <vector>

#include "directory/directory_file.h"
#include "listing/scan.h"

namespace quilldex {

namespace {

constexpr std::string_view kTempWriteError = "Error writing to temporary FILES.BBS.\n";
constexpr std::string_view kListingWriteError = "Error writing to FILES.BBS.\n";

bool write_temp_line(RunState& state) {
  if (state.temp_listing->write_line(state.line)) return true;
  state.print(kTempWriteError);
  return false;
}

// Records that never reach the disk are lost once FILES.BBS forgets their
// entries, so every directory file is on disk before FILES.BBS is touched.
bool secure_directory(RunState& state, DirectoryFile& file, std::string_view message) {
  if (secure_directory_file(file)) return true;
  state.print(message);
  return false;
}

// Writes the new listing beside FILES.BBS and renames it into place, so
// FILES.BBS is at every moment either the old file or the whole new one.
bool replace_listing(RunState& state) {
  auto replacement = state.host.begin_replace(state.listing_path);
  if (!replacement) return false;
  File& temp = state.temp_listing->file();
  if (!temp.rewind()) return false;
  // The temporary listing already holds DOS text, so it is copied as bytes.
  std::vector<char> block(std::size_t{64} * 1024);
  for (;;) {
    if (state.host.interrupted()) return false;
    const std::int64_t got = temp.read(block.data(), block.size());
    if (got < 0) return false;
    if (got == 0) break;
    const auto size = static_cast<std::size_t>(got);
    if (replacement->file().write(block.data(), size) != size) return false;
  }
  if (!replacement->file().sync()) return false;
  if (state.host.interrupted()) return false;
  return replacement->commit();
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
  restore_directory_file(state.fms_dir);
  restore_directory_file(state.dir_file);
  state.temp_listing.reset();
  state.listing.reset();
  return 1;
}

int finish_listing(RunState& state) {
  // Lines that another program appended while the scan ran are processed
  // too, so that the commit does not drop them from FILES.BBS.
  if (state.listing->resume() && !scan_listing(state)) return abandon_run(state);
  if (!secure_directory(state, state.fms_dir, "Error writing to FMS directory.\n") ||
      !secure_directory(state, state.dir_file, "Error writing to DIR directory.\n")) {
    return abandon_run(state);
  }
  if (state.temp_listing && !state.temp_listing->flush()) {
    state.print(kTempWriteError);
    return abandon_run(state);
  }
  if (state.host.interrupted()) {
    state.print(kInterruptedMessage);
    return abandon_run(state);
  }

  // The commit: from here on the run's work stands.
  bool committed = true;
  if (state.temp_listing) {
    committed = replace_listing(state);
  } else if (state.run_status == 0) {
    committed = state.host.empty_file(state.listing_path);
  }
  if (!committed) {
    if (state.host.interrupted()) {
      state.print(kInterruptedMessage);
    } else {
      state.print(kListingWriteError);
    }
    return abandon_run(state);
  }

  if (state.files_added == 0) {
    state.print("No new files added.\n\n");
  } else {
    state.print(std::to_string(state.files_added) + " files added.\n\n");
  }
  state.listing.reset();
  state.temp_listing.reset();
  state.fms_dir.stream.reset();
  state.dir_file.stream.reset();
  return state.run_status == 0 ? 0 : 255;
}

}  // namespace quilldex
