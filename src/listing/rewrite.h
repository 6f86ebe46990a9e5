#pragma once

#include "common/run_state.h"

namespace quilldex {

/// The copy rule for a follow line: it goes to the new listing when there
/// is one and the entry before it stays. False after a failed write.
bool copy_follow_line(RunState& state);

/// The copy rule for an entry, as it now stands: decides whether its follow
/// lines stay, and writes it to the new listing unless its file is missing
/// and -MISSING was given. False after a failed write.
bool copy_entry_line(RunState& state, bool found);

/// Ends a complete scan: puts every record and the new listing on disk,
/// then commits by emptying or replacing FILES.BBS (or leaving it, after a
/// missing file without -KEEP), and prints the count. Returns the exit
/// status: 0, 255 after a missing file, 1 after a failure (then nothing
/// of the run is left on disk).
int finish_listing(RunState& state);

/// Takes back everything a failed run did before its commit: cuts each
/// directory file back to its size at open and drops the temporary files.
/// Returns the exit status of a failed run, 1.
int abandon_run(RunState& state);

}  // namespace quilldex
