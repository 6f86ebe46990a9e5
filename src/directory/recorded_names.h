#pragma once

#include <functional>
#include <string_view>

#include "host/file.h"

namespace quilldex {

// The names a directory file already records, as a board reads them: in
// the FMS file every line that does not begin with a blank names a file in
// its first 12 characters up to the first blank, its first line too (the
// one that sets the description width is a record on a board's own file);
// in a DIR file every line that does not begin with a blank names a file
// in its first word. A blank
// begins an extended description line, FMS or DIR, whatever names it
// mentions. Ctrl-Z bytes at a line's start, which a board's append may
// leave there, are passed over.

/// Reads `file` from its start, a block at a time, so that a file of any
/// size costs no more memory than a block, and hands each name to `take`.
/// `fms`: the file is an FMS directory. False when it cannot be read.
bool read_recorded_names(File& file, bool fms, const std::function<void(std::string_view)>& take);

}  // namespace quilldex
