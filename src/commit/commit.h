#pragma once

#include <string_view>

#include "commit/run_state.h"

namespace quilldex {

// A run's commit, in order:
//  1. The locks: FILES.BBS is locked for the whole run (by the options);
//     each directory file with records is locked now, in an order every
//     run follows, so that runs on several areas sharing one file take
//     turns, and its end is read under the lock.
//  2. The journal (see commit/journal.h) is written with every plan and
//     synced, with its directory: from here the run is committed.
//  3. Each directory file is written and synced, then FILES.BBS.
//  4. The locks go, and so does the journal.
// A failure before step 2 changes nothing. A failure while a directory
// file is written takes the records back out of those written, and the
// journal goes: nothing is changed. A failure while FILES.BBS is written
// leaves the journal, and the next run finishes the commit.
//
// A run cut off anywhere is finished by the next run, which applies the
// journal again before it reads the listing.

/// How long a run waits for a file that another program holds locked.
inline constexpr int kLockPatienceSeconds = 60;

enum class Waited { Locked, TimedOut, Interrupted };

/// Takes the lock of `file`, waiting for another program that holds it
/// at most kLockPatienceSeconds, and saying so when the wait begins; on
/// TimedOut the run's message is printed.
Waited lock_patiently(RunState& state, File& file, std::string_view name);

/// What becomes of FILES.BBS at the commit.
enum class ListingEnd { Leave, Empty, Rewrite };

/// Commits a complete scan: every gathered record into its directory file,
/// and FILES.BBS emptied, rewritten from the new listing, or left; lines
/// that other programs appended to FILES.BBS after the scan's last read
/// stay after it. Returns 0, or 1 after the failure's message.
int commit_run(RunState& state, ListingEnd end);

/// Finishes what an interrupted run left: its journal, or one left by
/// version 0.2.0. Acts only on the files this run names, matched by their
/// identity, and only on a journal this run's user alone may have
/// written. Returns 0 when the run may go on, 1 after a message.
int recover_interrupted_run(RunState& state);

}  // namespace quilldex
