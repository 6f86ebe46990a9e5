#pragma once

#include <string>
#include <string_view>

#include "common/run_state.h"

namespace quilldex {

// A directory file as the board keeps it: DOS text whose records are read
// at fixed offsets, often ended by a Ctrl-Z after the last CR LF. Records
// are written where the text ends, so each starts a line: over the Ctrl-Z
// bytes that end the file (one Ctrl-Z is put back after the last record),
// and after a CR LF written first when the last line lacks one. A file
// that gains no record is not touched at all.

/// Opens the directory file at `path` for appending and learns how it
/// ends. A file that the run already has open as its other directory file
/// is shared, so its records keep their order. Not open when it cannot be
/// opened or its size learned.
DirectoryFile open_directory_file(RunState& state, const std::string& path);

/// Hands one record, ending in a line end, to the file as one whole CR LF
/// line. False when the file did not take it.
bool append_record(DirectoryFile& file, std::string_view record);

/// Puts the Ctrl-Z back after the last record and forces the file onto
/// the disk. False when that fails.
bool secure_directory_file(DirectoryFile& file);

/// Takes this run's records back out: the file is cut to where they began
/// and its ending restored byte for byte, unless it has grown beyond this
/// run's own bytes (another program wrote to it meanwhile). The file is
/// closed afterwards.
void restore_directory_file(DirectoryFile& file);

}  // namespace quilldex
