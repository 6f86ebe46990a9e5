#pragma once

#include "state/run_state.h"

namespace quilldex {

/// Stops the run, before anything is changed, at a journal that an
/// interrupted run of quilldex 0.3.0 (FILES.BBS.QDJ) or 0.2.0 (FILES.QDJ)
/// left in the area: one this user alone may have written that holds a
/// whole plan. This version neither finishes nor undoes it; the message
/// says what to do. Any other file of those names is an ordinary file of
/// the area, left as it is. Returns 0 when the run may go on, 1 after a
/// message.
int stop_at_old_journal(RunState& state);

/// Says that the journal at `path` holds an interrupted run of quilldex
/// `version`, and what to do.
void say_old_run(RunState& state, const std::string& path, std::string_view version);

}  // namespace quilldex
