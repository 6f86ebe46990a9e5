#pragma once

#include <string>
#include <string_view>

#include "commit/journal.h"
#include "commit/run_state.h"

namespace quilldex {

// A directory file as the board keeps it: DOS text whose records are read
// at fixed offsets, often ended by a Ctrl-Z after the last CR LF. Records
// are written where the text ends, so each starts a line: over the Ctrl-Z
// bytes that end the file (one Ctrl-Z is put back after the last record),
// and after a CR LF written first when the last line lacks one. A file
// that gains no record is not touched at all.

/// Opens the directory file at `path` for appending. A file that the run
/// already has open as its other directory file is shared, so its records
/// keep their order. Not open when it cannot be opened.
DirectoryFile open_directory_file(RunState& state, const std::string& path);

/// Gathers one record, ending in a line end, as one whole CR LF line.
/// False when it could not be kept.
bool append_record(DirectoryFile& file, std::string_view record);

/// Learns how the file ends now and says what the commit will write
/// there. False when the records or the file's end cannot be read.
/// `intent.length` is 0 when the run has no record for it.
bool prepare_directory_file(DirectoryFile& file, DirectoryIntent& intent);

/// Writes the records where the file's text ends, as prepared, and
/// forces the file onto the disk. False when the file did not take them.
bool write_directory_file(DirectoryFile& file, const DirectoryIntent& intent);

}  // namespace quilldex
