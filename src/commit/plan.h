#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "commit/journal.h"

namespace quilldex {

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

/// The plan that appends `records_length` bytes of records, read from
/// `records` at 0, to a directory file as it ends now: over the Ctrl-Z
/// bytes that end it (one is put back after the records), after a CR LF
/// when its last line lacks one. Nothing when the file cannot be read.
std::optional<Draft> plan_records(File& target, const TextEnd& ending, File& records,
                                  std::int64_t records_length);

/// What it takes to bring a file to its plan, given what it holds now.
struct Resolution {
  enum Kind {
    Write,   // write the plan's first `write_length` bytes; keep what lies from `keep_from`
    Replan,  // bytes must move: the journal first gains `draft`, a plan to apply instead
    Skip,    // the file is not what the plan knew: it is left as it is
    Refuse,  // the plan would write over bytes it does not carry: no run wrote it
  };
  Kind kind = Skip;
  std::int64_t write_length = 0;
  // Where, in the file as it is, the bytes kept after the plan's begin:
  // at the plan's end (they stay), or the file's size (nothing is kept,
  // and the file is cut after the bytes written).
  std::int64_t keep_from = 0;
  // Where the file is cut after all, when Ctrl-Z bytes the plan replaced
  // trail what is kept; -1: it is not.
  std::int64_t cut_to = -1;
  Draft draft;
};

/// What the file `target` holds against its plan, after any cut and
/// whatever other programs did since: the plan's own bytes, zeros, the
/// bytes it replaces (known by their hashes), and what others wrote.
/// Bytes that are neither the plan's, nor zeros, nor those it replaces are
/// never overwritten or removed: at most they move, whole, behind others.
std::optional<Resolution> resolve(const Plan& plan, File& target, Journal& journal);

/// True when `target` is as the plan found it: its size the plan's base,
/// and the bytes the plan replaces as they were. What a live run checks
/// before it writes.
bool unchanged_since_planned(const Plan& plan, File& target, Journal& journal);

/// Writes a resolution of kind Write and syncs the file. A growth of at
/// most a megabyte goes on in one append; should another program have
/// written first, it comes back out and the result is a Skip with
/// keep_from -1: the file must be looked at again. Nothing on a failed
/// write or sync.
std::optional<Resolution> apply_write(const Plan& plan, const Resolution& how, File& target,
                                      Journal& journal);

/// Brings FILES.BBS, as the plan found it, to its plan while other
/// programs may be appending to it: lines they appended since the plan was
/// made, or append meanwhile, move behind the plan's bytes; a growth of at
/// most a megabyte goes on in one append, so that a line appended at that
/// moment lands behind it, or before it, never in it. Lines moved so are
/// not in the journal: only a cut-off in that moment can lose or double
/// them. Synced. False on a failed write or sync.
bool apply_listing_live(const Plan& plan, File& target, Journal& journal);

/// Takes a directory file's records back out after a failed write, putting
/// back the bytes they replaced (its Ctrl-Z ending) and keeping what
/// another program appended after them. False when the plan cannot be
/// undone or the file did not take it.
bool undo_records(const Plan& plan, File& target, Journal& journal);

}  // namespace quilldex
