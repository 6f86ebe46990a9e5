#pragma once

#include <cstddef>

#include "commit/run_state.h"

namespace quilldex {

// -UNLISTED: after the listing's last line, the regular files at the
// area's top level that no entry of FILES.BBS names, processed or new,
// present or missing, are recorded as new entries with an empty
// description, in the order of their names upper-cased and under those
// names: each one whose name DOS itself could have made, that is not
// FILES.BBS nor a file of the run's own (a journal, a directory file of
// the run), that the directory files do not record already, and that was
// not written to in the last kLineSettleSeconds (an upload still
// arriving, recorded by a later run). Links, folders, devices and FIFOs
// are never recorded; each file is opened once, through the area's
// handle, never through a link.
//
// The folder's names are taken a batch at a time, the smallest names
// upper-cased not yet dealt with, so that an area of any size costs no
// more memory than a batch: each batch is struck off against one reading
// of FILES.BBS and of the directory files.

/// The most unlisted names a batch holds; gathering one holds up to twice
/// as many for a moment.
inline constexpr std::size_t kMostUnlistedAtOnce = 100000;

/// Records the area's unlisted files, as above: under -KEEP each gains an
/// entry line, marked, at the new listing's end. False after a failure,
/// whose message it has printed.
bool record_unlisted(RunState& state);

}  // namespace quilldex
