#pragma once

#include <cstdint>
#include <optional>

#include "commit/journal.h"

namespace quilldex {

// How a plan reaches its file, in two phases, and what the file shows of
// it after a cut: the marks and proofs of commit/commit.h.

/// The unit in which a disk keeps a file's growth, on which a growth's
/// zeros are laid so that a kill cutting their append short stops there.
inline constexpr std::int64_t kPage = 4096;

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

/// The draft that puts `records_length` bytes of `records` (from
/// `records_from`) where a directory file's text ends: over its Ctrl-Z
/// bytes (one put back after them unless the records fit in them), after
/// the CR LF its last line lacks.
Draft plan_records(const FileId& file, const TextEnd& ending, File& records,
                   std::int64_t records_from, std::int64_t records_length);

/// Sets the draft's proof, from its shape and its last bytes; false when
/// those cannot be read.
bool place_proof(Draft& draft);

/// The draft that keeps the first `keep` of a plan's new bytes and then
/// another program's bytes of `target` from `from` on, which move behind
/// them: the plan's file from its start to its end as it is now, `size`.
Draft carry_along(const Plan& plan, Journal& journal, std::int64_t keep, File& target,
                  std::int64_t from, std::int64_t size);

/// Whether the lines others appended to a shrinking plan's file, now
/// `size` bytes long, move down in its second phase without a new plan.
bool moves_in_place(const Plan& plan, std::int64_t size);

/// What a plan's file tells of it.
enum class Progress {
  Untouched,  // nothing of the plan is in the file, whose old bytes are as they were
  Begun,      // the first phase began: the plan's bytes are the plan's to write
};

/// What the file shows of a plan whose first phase is not known to be on
/// the disk; nothing after a read error.
std::optional<Progress> progress_of(const Plan& plan, File& target);

/// How far a growing plan whose first phase began grew its file, as the
/// disk kept it: to its end, or to the page where its marks stop.
std::int64_t grown_to(const Plan& plan, File& target);

/// Where, past a plan's own bytes, what other programs wrote begins, for a
/// plan known to have begun (`begun`) or not; `staged`: the journal says
/// its first phase is on the disk, whole. A board writes its record over
/// the Ctrl-Z a plan puts back: another program's bytes begin there when
/// that byte is neither the Ctrl-Z nor a zero.
std::int64_t foreign_from(const Plan& plan, File& target, bool begun, bool staged);

/// The first phase, not synced. With `first_time`, false too when another
/// program wrote where the plan's bytes go in the instant before the file
/// grew (`met`), with `landed_at` where the growth's zeros, appended in one
/// write, landed: the run's own, whatever is written over them after.
/// False on a failed write.
bool first_phase(const Plan& plan, File& target, Journal& journal, bool first_time, bool& met,
                 std::int64_t* landed_at = nullptr);
/// The second phase (with `all`, every byte of the plan again, as a
/// recovery writes them), synced unless not `synced`. False on a failed
/// write or sync.
bool second_phase(const Plan& plan, File& target, Journal& journal, bool all, bool synced = true);
/// The first zeros in a row past `from`: `at` -1 when there are none.
struct ZeroRun {
  std::int64_t at = -1;
  std::int64_t length = 0;
};
/// The zeros a first phase put past `from` (no other program writes a
/// zero into these files); nothing after a read error.
std::optional<ZeroRun> zeros_past(File& target, std::int64_t from);

/// Takes a first phase back out where nothing came after it: false when it
/// cannot be or the file did not take it. `old_last` is the byte a
/// shrinking plan's first phase marked; with `met`, only the zeros past
/// another program's bytes are the plan's.
bool undo_first_phase(const Plan& plan, File& target, char old_last, bool met);

}  // namespace quilldex
