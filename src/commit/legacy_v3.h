#pragma once

#include <string_view>

#include "commit/run_state.h"

namespace quilldex {

/// The journal quilldex 0.3.0 kept beside FILES.BBS while it committed.
inline constexpr std::string_view kLegacyV3JournalName = "FILES.BBS.QDJ";

/// Finishes, once, what a run of quilldex 0.3.0 left in its journal, as
/// that version finished it, then removes the journal. Only a journal this
/// run's user alone may have written is read, and only the files this run
/// names are touched, matched by their identity; the caller holds their
/// locks. Returns 0 when the run may go on, 1 after a message.
int recover_v3_journal(RunState& state);

}  // namespace quilldex
