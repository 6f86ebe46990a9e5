#pragma once

#include <cstdint>
#include <optional>

#include "commit/journal.h"

namespace quilldex {

// How a plan reaches its file, in two phases, so that whatever a kill or a
// power cut leaves, the next run can prove which bytes are the plan's.
//
// Other programs write to these files too, and each appends whole lines at
// the end it finds: the file's end, or, for a directory file, the first of
// the Ctrl-Z bytes that end it. The first phase therefore moves that end
// past the plan's bytes before any of them is written where another
// program could take them for text: it makes the file as long as the plan
// needs in one step (the new bytes zeros), writes the plan's bytes that lie
// past the file's old end, and leaves the last of them a zero. No other
// program writes a zero, so a zero there proves the first phase began; and
// once the first phase is on the disk the journal says so (its stage).
// Only then does the second phase write the bytes over the file's old ones
// and that last byte. A listing that shrinks marks its old last byte with a
// zero in the first phase, and is cut in the second: the zero, still
// there, proves the cut did not happen.

/// How a DOS text file ends: where its text ends, before the Ctrl-Z bytes
/// that end most DOS files, and whether that text ends in a line end.
struct TextEnd {
  std::int64_t size = 0;
  std::int64_t text_end = 0;
  std::int64_t ctrl_z = 0;      // Ctrl-Z bytes after the text
  bool needs_line_end = false;  // the last line lacks its line end
};

/// How the file ends in its first `size` bytes; nothing after a read error.
std::optional<TextEnd> learn_ending(File& file, std::int64_t size);

/// The draft that puts `records_length` bytes of `records` (from 0) where
/// a directory file's text ends: over the Ctrl-Z bytes that end it, after
/// a CR LF when its last line lacks one.
Draft plan_records(const FileId& file, const TextEnd& ending, File& records,
                   std::int64_t records_length);

/// What a plan's file tells of it.
enum class Progress {
  Untouched,  // nothing of the plan is in the file, whose old bytes are as they were
  Begun,      // the first phase began: the plan's bytes are the plan's to write
};

/// What the file shows of a plan whose first phase is not known to be on
/// the disk; nothing after a read error.
std::optional<Progress> progress_of(const Plan& plan, File& target);

/// Where, past a plan's own bytes, what other programs wrote begins: for a
/// plan in its second phase, or a file that shows it begun (`begun`).
std::int64_t foreign_from(const Plan& plan, File& target, bool begun);

/// The first phase, not synced. False on a failed write.
bool first_phase(const Plan& plan, File& target, Journal& journal);
/// The second phase, synced: every byte of the plan written (those of the
/// first phase again, where a recovery does it), a listing cut, a
/// directory file's surplus Ctrl-Z bytes cut to one. False on a failed
/// write or sync.
bool second_phase(const Plan& plan, File& target, Journal& journal, bool all);
/// Takes a first phase back out where nothing came after it: false when it
/// cannot be (another program appended past it) or the file did not take
/// it. `old_last` is the byte a shrinking listing's first phase marked.
bool undo_first_phase(const Plan& plan, File& target, char old_last);

}  // namespace quilldex
