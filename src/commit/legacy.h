#pragma once

#include "commit/run_state.h"

namespace quilldex {

/// Finishes or undoes, once, what a run of quilldex 0.2.0 left in its
/// journal FILES.QDJ, then removes it. Only a journal this run's user
/// alone may have written is read, and only the files this run names are
/// touched, matched by their identity, never by a path the journal holds.
/// Anything else of that name (an upload, say: DOS allows the name) is
/// left alone and is no journal. Returns 0 when the run may go on, 1
/// after a message.
int recover_legacy_journal(RunState& state);

}  // namespace quilldex
