#pragma once

#include <string>
#include <string_view>

#include "commit/run_state.h"

namespace quilldex {

// A run's commit, in order:
//  1. The locks: the area's journal FILES.BBS.QDL is locked for the whole
//     run (take_area); each directory file with records is locked now,
//     through the journal beside it, in an order every run follows, so
//     that runs on several areas sharing one file take turns. A plan an
//     interrupted run left beside one of them is finished first, whichever
//     area's it was. The end of each file is read under the lock.
//  2. The journals are written: each directory file's plan beside it, then
//     the area journal, which names them; once it is on the disk the run
//     is committed.
//  3. The first phase of every plan (commit/plan.h), synced; the area
//     journal then says so. A directory file that a board appended to
//     since its end was read, without a lock, has its plan drawn again
//     behind the board's lines (the zeros its first phase appended, which
//     land after them, are the new plan's growth when just as many, else
//     they come back out), held by a new version of its journal, which
//     then keeps its stage, before any byte of the plan is written.
//  4. The second phase of every plan, synced: the directory files, then
//     FILES.BBS.
//  5. The journals are emptied, and the locks go.
// A failure before step 3 is done changes nothing: what step 3 wrote comes
// back out. A failure after it leaves the journals, and the next run
// finishes the commit.
//
// A run cut off anywhere is finished by the next one, before it reads the
// listing: from the journals' stages and from what the files show (the
// marks of commit/plan.h), never from bytes that merely equal the plan's.
// A growth the disk kept in part is finished where it stopped, and what
// another program wrote after it moves behind the plan's bytes, held by a
// new version of the plan first. A journal of 0.4.0 holding a plan stops
// the run before anything is changed: its first phase left other marks.
//
// The locks are files of the run's user alone, so no one who may only
// read the area or a directory file can hold a run up. The locks of
// FILES.BBS and of each directory file themselves, which a board may
// take, are taken too, as a courtesy: waited for a few seconds at most,
// once a file.

/// How long a run waits for another run that holds a lock of quilldex's.
inline constexpr int kLockPatienceSeconds = 60;
/// How long a run waits for another program that holds a file's own lock,
/// once a file in a run.
inline constexpr int kCourtesySeconds = 5;
/// How long a run waits so for all the files it locks, together.
inline constexpr int kMostCourtesySeconds = 30;

/// Opens and locks the area's journal, takes the courtesy lock of
/// FILES.BBS, and makes sure FILES.BBS is still the file that was opened.
/// Returns 0 when the run may go on, 1 after a message.
int take_area(RunState& state);

/// What becomes of FILES.BBS at the commit.
enum class ListingEnd { Leave, Empty, Rewrite };

/// Commits a complete scan: every gathered record into its directory file,
/// and FILES.BBS emptied, rewritten from the new listing, or left; lines
/// that other programs appended to FILES.BBS after the scan's last read
/// stay after it. Returns 0, or 1 after the failure's message.
int commit_run(RunState& state, ListingEnd end);

/// What a test run does where the commit would begin: checks, changing
/// nothing, what the commit would need to create, write or replace (the
/// journals' places, FILES.BBS, room for the new listing and the records)
/// and prints the message the commit would where it would fail. Returns
/// 0, or 1 after that message.
int rehearse_commit(RunState& state, ListingEnd end);

/// Finishes what an interrupted run left in its journals, after stopping
/// at a journal an interrupted run of 0.2.0 or 0.3.0 left (commit/
/// old_journals.h). Acts only on the files this run names, matched by
/// their identity, and only on journals this run's user alone may have
/// written. Returns 0 when the run may go on, 1 after a message.
int recover_interrupted_run(RunState& state);

}  // namespace quilldex
