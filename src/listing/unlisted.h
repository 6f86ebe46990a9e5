#pragma once

#include "state/run_state.h"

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
// The folder is listed once, and FILES.BBS and the directory files are
// each read once: the folder's DOS names are kept, ten bytes each (the
// name's rank among all DOS names, which compares as the name does, and
// which of its letters are small), sorted, and struck off against the
// names the listing and the directory files carry; only the names left
// are spelled out again. An area of 10^6 files costs about 10 MB.

/// Records the area's unlisted files, as above: under -KEEP each gains an
/// entry line, marked, at the new listing's end. False after a failure,
/// whose message it has printed.
bool record_unlisted(RunState& state);

}  // namespace quilldex
