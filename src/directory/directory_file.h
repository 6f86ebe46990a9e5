#pragma once

#include <string>
#include <string_view>

#include "state/run_state.h"

namespace quilldex {

// A directory file as the board keeps it: DOS text whose records are read
// at fixed offsets, often ended by a Ctrl-Z after the last CR LF. The
// records a run gathers reach it at the commit (commit/commit.h), where
// the file's text ends, so each starts a line: over the Ctrl-Z bytes that
// end the file (one Ctrl-Z is put back after the last record), and after
// a CR LF written first when the last line lacks one. A file that gains
// no record is not touched at all.

/// Opens the directory file at `path` for appending, creating it when it
/// does not exist (except in a test run, which creates nothing). A file
/// that the run already has open as its other directory file is shared,
/// so its records keep their order. Not open when it cannot be opened.
DirectoryFile open_directory_file(RunState& state, const std::string& path, bool fms);

/// Gathers one record, ending in a line end, as one whole CR LF line.
/// False when it could not be kept.
bool append_record(RunState& state, DirectoryFile& file, std::string_view record);

}  // namespace quilldex
