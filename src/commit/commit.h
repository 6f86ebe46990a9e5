#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state/run_state.h"

namespace quilldex {

// How a run commits its changes to the board's files, so that whatever a
// kill or a power cut leaves, the next run can prove how far they went,
// and finishes them; this is the one place that says so.
//
// The writers a board's files meet while a run commits:
//  - another run, on this area or on another that shares a directory
//    file;
//  - a Unix board or uploader that appends with O_APPEND, with a lock of
//    the file or without one: its bytes land at the file's end, whatever
//    that is when they land;
//  - a DOS board, which seeks and writes: at the first Ctrl-Z of the
//    file's last 128 bytes, or before a final Ctrl-Z, else at the end;
//  - an uploader appending lines to FILES.BBS.
// Each writes whole lines at the end it finds; a board first ends an
// unfinished last line it finds. None of them writes a zero byte.
//
// What a power cut may leave on the disks assumed: a write not synced is
// lost, kept in part, or read back as zeros, page by page, in any order;
// a file's new size may land before its data, or in part (up to a page
// boundary); a kill can cut a long write short where its source crosses
// a page of memory (a growth's zeros that fit in a page are laid in one
// page of memory, longer ones so that this falls on a page of the file);
// a file's name lasts only once its folder is synced (a
// journal is made once and kept, empty, as the lock of what it sits
// beside; the host syncs the folder when it makes or replaces one).
//
// The journals (commit/journal.h): FILES.BBS.QDL beside FILES.BBS, and
// one beside each directory file, files of the run's user alone. A
// journal's slots name its version in force with its stages, one bit a
// plan, set once that plan's first phase is on the disk. A directory
// file's journal holds its plan and a link (the run's token, the area
// journal's identity and place); the area journal holds FILES.BBS's plan
// and names the directory files. A plan (commit/plan.h) says that from
// `at` on the file holds `length` new bytes, kept in the journal; at
// `base` the file ended when the plan was drawn. A new version of a plan
// that keeps the bytes of the one before holds only what it adds, and
// names the plan before it for the rest, which names its own before it,
// back to the first: the journal grows by what each version adds, never by
// all it keeps again. Each version is on the disk before one that names it
// is written; a recovery takes a plan so named only when it lies before
// the version that names it, is of the same file and holds as many bytes
// as that version keeps of it. Whatever a file holds beyond a plan's own
// bytes is another program's: the run never writes over it or cuts it
// off, and moves it only behind the plan's bytes once a new version of the
// plan holds it: the lines an uploader appends to FILES.BBS, and, in a
// recovery, what others wrote after a growth the disk kept in part.
//
// The marks a plan's first phase leaves, by which a recovery proves what
// the disk kept: it makes the file as long as the plan needs, the new
// bytes zeros (appended in one write, which lands after whatever a board
// or an uploader appended first and says where), then writes the
// plan's bytes past the old end, all but its marks, which stay zeros: the
// first byte past the old end, the first byte of each page after it, and
// the proof, the last byte before the plan's final line end, so that the
// plan's bytes end in a line end as soon as the first phase is done. The
// Ctrl-Z bytes a directory file ended with, which its records go over,
// become zeros in the same write, so that no Ctrl-Z stands in front of
// the run's bytes for a DOS board. Records that fit in those Ctrl-Z bytes
// have their proof, a zero, put over the Ctrl-Z where they end, which
// stops every program that looks for the text's end there. A plan that
// shrinks FILES.BBS marks its old last byte with a zero, and cuts the file
// in the second phase. The second phase writes the bytes over the file's
// old ones, and the marks; records that fit in the Ctrl-Z bytes are synced
// before the Ctrl-Z bytes left over after them are cut, so that no cut
// leaves Ctrl-Z bytes where they go.
//
// The steps of a run's commit, and what a recovery can prove from what
// each leaves:
//  1. The locks: the area journal is locked for the whole run
//     (take_area); each directory file with records is locked now,
//     through the journal beside it, in an order every run follows (the
//     files' identities), so that runs on areas sharing a file take
//     turns. A plan an interrupted run left beside one of them is
//     finished first, whichever area's it was. The courtesy locks of
//     FILES.BBS and of each directory file, which a board may take, are
//     taken too: waited for a few seconds at most, once a file.
//  2. The journals: each directory file's plan, drawn where the file ends
//     now, beside it, synced together; then the area journal, synced once.
//     Cut before the area journal is whole: its slot fails its checksum,
//     and the directory files' journals, whose token it does not hold,
//     are stale: nothing was done, and they are emptied. Once it is on the
//     disk the run is committed.
//  3. The first phases, FILES.BBS first, synced together. A directory file
//     a board appended to since its end was read has its plan drawn again
//     behind the board's lines (the zeros its first phase appended, which
//     landed after them, are the new plan's growth where the append said
//     they landed, whatever a DOS board wrote over them since, when just
//     as many, else they come back out), held by a new version of its
//     journal, which then keeps its stage, before any byte of the plan is
//     written. The Ctrl-Z bytes just before such zeros, which the new plan
//     goes over, become zeros before that version is synced, so that a DOS
//     board finds none there; found written over, or after a line left
//     unfinished (a DOS board's record begun at a Ctrl-Z there and gone on
//     over the zeros: boards write whole lines), the zeros are not the
//     plan's, and come back out. A file that does not end in a Ctrl-Z,
//     found grown again each time its plan was drawn anew, 16 times, is
//     met by the first phase's append itself instead.
//     Lines an uploader appended to FILES.BBS come into its plan, by a new
//     version of the area journal, for 4096 versions and a megabyte past
//     what the scan read at most; past those the run changes nothing. Each
//     version holds only the lines new since the one before, so that the
//     journal grows by what it takes along and a sector or two a version,
//     a few megabytes at most, whatever an uploader appends.
//     Lines appended in the instant before its growth's zeros landed come
//     into it so too, the zeros, just as many, the new plan's growth where
//     the append said they landed: never cut off, as the uploader may have
//     appended after them. Then
//     the stages: the plans drawn again in their own journals, then the
//     area journal's.
//     Cut before the stage is on the disk: a zero at the first byte past
//     the old end proves the first phase began (the disk kept that page as
//     the plan's bytes or as zeros); each page it kept of the growth
//     begins with a zero, so the growth reached up to the first page that
//     does not, and what lies there and after is another program's. A
//     byte other than a zero there proves nothing of the plan's was kept:
//     a board's bytes, whatever they equal; zeros further on are a first
//     phase's append that landed after a board's or an uploader's lines,
//     cut off before a journal held them there, and become the growth of
//     the plan drawn (a directory file's) or carried (FILES.BBS's) to
//     where they begin, when just as many (a directory file's: or one
//     more, the first the Ctrl-Z the text ended with, made a zero; the
//     Ctrl-Z bytes before them become zeros as in the live run) or
//     ending on a page of the file (the growth kept in part). For a
//     shrinking plan the zero at the old last byte proves its first phase
//     is done and its cut is not.
//  4. The second phases, the directory files then FILES.BBS, synced
//     together. Lines an uploader appended to a shrinking FILES.BBS
//     meanwhile, more than move down in place of its old bytes, come into
//     its plan as a recovery takes them along (a new version, its first
//     phase, its stage, its second phase), round after round while the
//     uploader goes on, within the bounds of step 3; past those the run
//     stops, and the next run finishes FILES.BBS. Cut here: the stage
//     proves the first phase whole, and the recovery writes every byte of
//     the plan again, from the journal.
//  5. The journals are emptied, and the locks go. An emptying that a cut
//     undoes brings back a finished plan, which is finished again the same
//     way; a journal that held more (a plan drawn again, a stage of its
//     own) is emptied on the disk.
// Each sync of a step is one round: the files of a round reach the disk
// together, and the next round begins once they are there. A nightly run
// with FMS and DIR files that no other program writes to meanwhile makes
// five (steps 2 to 4), ten syncs; a first run also syncs each journal's
// folder as it makes the journal. No two of the five can be one, as a
// recovery could then no longer prove what it finds:
//  - The area journal and the directory files' journals: a cut could leave
//    the area journal whole beside a journal it names that is empty or
//    holds another run's plan. A checksum of each in the area journal would
//    prove such a journal torn, the run not committed, its FILES.BBS plan
//    to be dropped; but an empty journal, or one with another run's plan,
//    is also what another area's run leaves after it finished this run's
//    plan there (step 1) and then emptied the journal or used it for its
//    own, the run committed, its FILES.BBS plan to be finished. Nothing on
//    the disk tells the two apart.
//  - The area journal and the first phases: a cut could leave the first
//    phases' marks with the area journal torn, the run not committed, and
//    the one plan that says what FILES.BBS's first phase marked torn too.
//  - The first phases and their stage: the stage could reach the disk
//    before a growth it holds whole, and a recovery that trusts it writes
//    the plan over what a board appended since at the old end.
//  - The stage and the second phases: the second phases write over the
//    marks, and once a mark is gone only the stage proves the first phase.
//
// A failure before step 3's stages are on the disk changes nothing: what
// step 3 wrote comes back out, and the journals are emptied. A failure
// after leaves the journals, and the next run finishes the commit.
//
// A recovery finishes a plan from its journal's stage and from what the
// file shows, never from bytes that merely equal the plan's. A growth the
// disk kept in part is finished where it stopped; what another program
// wrote after a plan's bytes, or after a growth kept in part (with the
// line end it put there, having found a line unfinished), moves behind
// the plan's bytes, held by a new version of the plan first; a file
// shortened since by someone else is left as it is. A journal of 0.4.0
// holding a plan stops the run before anything is changed: its first
// phase left other marks.
//
// The locks are files of the run's user alone, so no one who may only
// read the area or a directory file can hold a run up. Where another user
// may put a file in a journal's place (a folder not the run's user's, or
// one others may write), the run removes its journal when it lets it go,
// if it holds no plan, and forces the removal onto the disk: that user,
// who can neither read nor lock it, would find it in the way. That user
// replaces a journal of another's it can read and that holds no plan, by
// renaming a new one over it under its lock; a run that then gets the
// lock of a journal removed or replaced opens its name again.

/// How long a run waits for another run that holds a lock of quilldex's.
inline constexpr int kLockPatienceSeconds = 60;
/// How long a run waits for another program that holds a file's own lock,
/// once a file in a run.
inline constexpr int kCourtesySeconds = 5;
/// How long a run waits so for all the files it locks, together.
inline constexpr int kMostCourtesySeconds = 30;

/// The run's directory files, each once, in the order every run locks
/// them (their identities).
std::vector<DirectoryStream*> directory_streams(RunState& state);

/// Opens and locks the area's journal, takes the courtesy lock of
/// FILES.BBS, and makes sure FILES.BBS is still the file that was opened.
/// Returns 0 when the run may go on, 1 after a message.
int take_area(RunState& state);

/// Lets the area's lock go, at the run's end, and any directory file's
/// still held: where another user may put a file in the place of a
/// journal, one that holds no plan is removed, as is the journal beside
/// each directory file there when the run lets it go.
void leave_area(RunState& state);

/// Locks every directory file of the run now, as step 1 would, through
/// the journal beside each and in the same order, and holds them until the
/// commit is done or the run ends: a run that reads them before the scan
/// (-NODUPES) reads what no other run changes before this one commits. A
/// test run locks nothing. Returns 0, or 1 after a message.
int hold_directory_files(RunState& state);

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
