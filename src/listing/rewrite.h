#pragma once

#include "state/run_state.h"

namespace quilldex {

/// The copy rule for a follow line: it goes to the new listing when there
/// is one and the entry before it stays. False after a failed write.
bool copy_follow_line(RunState& state);

/// The copy rule for an entry, as it now stands: decides whether its follow
/// lines stay, and writes it to the new listing unless its file is missing
/// and -MISSING was given. False after a failed write.
bool copy_entry_line(RunState& state, bool found);

/// Without -KEEP, puts the mark of the last entry read, recorded in this
/// run, into the marked copy of FILES.BBS: a run that meets a missing file
/// rewrites the listing from it, so that the next run passes over what
/// this one recorded, and every other byte stays as it was. With -KEEP
/// the new listing carries the mark already. False after a failure, whose
/// message it has printed.
bool mark_recorded_entry(RunState& state);

/// Ends a complete scan and commits the run through its journal: every
/// record goes into the directory files, then FILES.BBS is emptied or
/// rewritten in place (after a missing file without -KEEP, only marked;
/// left when nothing was recorded), and the count is printed; a test run
/// commits nothing. Returns the exit status: 0, 255 after a missing file,
/// 1 after a failure (then nothing of the run is left, or, past the
/// commit, the journal that lets the next run finish it).
int finish_listing(RunState& state);

/// Closes everything a failed run opened. Returns the exit status of a
/// failed run, 1.
int abandon_run(RunState& state);

}  // namespace quilldex
