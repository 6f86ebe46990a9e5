#include "commit/plan.h"

#include <algorithm>
#include <array>

#include "commit/hash.h"
#include "dos/names.h"

namespace quilldex {

namespace {

constexpr std::int64_t kBlock = std::int64_t{64} * 1024;
constexpr std::int64_t kTailBlock = 4096;
// A growth up to this size goes on in one append.
constexpr std::int64_t kLargestAppend = std::int64_t{1} << 20;
// How often the end of FILES.BBS is looked at for lines appended while the
// run moves those appended before.
constexpr int kMostLooks = 16;
constexpr std::string_view kCrLf = "\r\n";

bool all_zero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

// Reads the plan's target, the journal's copy of the plan, and compares.
class Examiner {
 public:
  // A piece torn by a write cut short is taken for the plan's only when it
  // ends by `torn_limit`.
  Examiner(const Plan& plan, File& target, Journal& journal, std::int64_t size,
           std::int64_t torn_limit)
      : plan_(plan), target_(target), journal_(journal), size_(size), torn_limit_(torn_limit) {}

  // Whether every piece of [from, to) holds the plan's bytes, zeros, or the
  // bytes the plan replaces; each must be there in full. nullopt after a
  // read error.
  std::optional<bool> holds_plan_or_old(std::int64_t from, std::int64_t to) {
    for (std::int64_t x = piece_start(from); x < to;) {
      const std::int64_t y = std::min(to, grid_next(plan_, x));
      const auto ok = piece_ok(x, y, true);
      if (!ok || !*ok) return ok;
      x = y;
    }
    return true;
  }

  // Whether every piece of [from, to) holds the bytes the plan replaces.
  std::optional<bool> holds_old(std::int64_t from, std::int64_t to) {
    for (std::int64_t x = piece_start(from); x < to;) {
      const std::int64_t y = std::min(to, grid_next(plan_, x));
      const auto ok = piece_ok(x, y, false);
      if (!ok || !*ok) return ok;
      x = y;
    }
    return true;
  }

  // Whether the plan carries every byte it would write over. A run's first
  // plan for a directory file replaces its Ctrl-Z ending and nothing else;
  // a plan drawn again replaces the run's own bytes, zeros, and bytes of
  // another program's that it moves, so where a piece of [at, base) still
  // holds the bytes the plan replaces, those that are not Ctrl-Z or zeros
  // must stand in the plan's own bytes, run by run. A journal made to
  // write over a board's records does not pass.
  std::optional<bool> carries_what_it_replaces() {
    std::string replaced;
    if (journal_.version() == 1) {
      if (!journal_.replaced_bytes(plan_, replaced)) return plan_.base == plan_.at;
      return std::all_of(replaced.begin(), replaced.end(), [](char c) { return c == kCtrlZ; });
    }
    for (std::int64_t x = plan_.at; x < plan_.base && x < size_;) {
      const std::int64_t y = std::min(grid_next(plan_, x), size_);
      const auto old = piece_ok(x, y, false);
      if (!old) return std::nullopt;
      if (*old) {
        std::string_view rest = here_;
        while (!rest.empty()) {
          const std::size_t start = rest.find_first_not_of(std::string_view("\x1A\0", 2));
          if (start == std::string_view::npos) break;
          rest.remove_prefix(start);
          // The longest run from here that the plan holds, then the next:
          // its length found by doubling, then halving.
          std::size_t held = 0;
          std::size_t not_held = rest.size() + 1;
          for (std::size_t n = 1; held + 1 < not_held;) {
            const auto found = plan_contains(std::string(rest.substr(0, n)));
            if (!found) return std::nullopt;
            (*found ? held : not_held) = n;
            n = not_held > rest.size() ? std::min(rest.size(), n * 2) : (held + not_held) / 2;
            if (n == held) break;
          }
          const std::size_t run = held;
          if (run == 0) return false;
          rest.remove_prefix(run);
        }
      }
      x = y;
    }
    return true;
  }

  // Where, from `from` on, the file stops holding the plan's own bytes or
  // zeros: the end of a growth that a failed write left in part.
  std::optional<std::int64_t> own_bytes_end(std::int64_t from) {
    const std::int64_t end = std::min(size_, plan_.end());
    for (std::int64_t x = from; x < end;) {
      const std::int64_t y = std::min(end, x + kBlock);
      if (!read_bytes(target_, x, here_, y - x) ||
          !journal_.new_bytes(plan_, x - plan_.at, y - x, theirs_)) {
        return std::nullopt;
      }
      for (std::size_t i = 0; i < here_.size(); ++i) {
        if (here_[i] != theirs_[i] && here_[i] != '\0') return x + static_cast<std::int64_t>(i);
      }
      x = y;
    }
    return std::max(from, end);
  }

 private:
  // Whether `segment` stands in the plan's new bytes.
  std::optional<bool> plan_contains(const std::string& segment) {
    const auto n = static_cast<std::int64_t>(segment.size());
    constexpr std::int64_t kSearch = std::int64_t{1} << 20;
    std::string block;
    for (std::int64_t at = 0; at + n <= plan_.length; at += kSearch) {
      const std::int64_t want = std::min(plan_.length - at, kSearch + n - 1);
      if (!journal_.new_bytes(plan_, at, want, block)) return std::nullopt;
      if (block.find(segment) != std::string::npos) return true;
    }
    return false;
  }

  // The start of the piece of the grid that holds `x`: pieces are told
  // apart whole, never in part.
  [[nodiscard]] std::int64_t piece_start(std::int64_t x) const {
    std::int64_t start = std::max(plan_.at, x / kPage * kPage);
    for (const std::int64_t edge : {plan_.base, plan_.end()}) {
      if (edge > start && edge <= x) start = edge;
    }
    return std::min(start, x);
  }

  std::optional<bool> piece_ok(std::int64_t x, std::int64_t y, bool plan_or_zero) {
    if (y > size_) return false;
    if (!read_bytes(target_, x, here_, y - x)) return std::nullopt;
    if (plan_or_zero) {
      if (all_zero(here_)) return true;
      if (x >= plan_.at && y <= plan_.end()) {
        if (!journal_.new_bytes(plan_, x - plan_.at, y - x, theirs_)) return std::nullopt;
        if (here_ == theirs_) return true;
      }
    }
    if (y <= plan_.base && x >= plan_.at) {
      const auto old = journal_.old_hash(plan_, grid_index(plan_, x));
      if (!old) return std::nullopt;
      if (hash64(here_) == *old) return true;
    }
    // A run stopped in the middle of a write leaves one piece, of those it
    // wrote over, that begins with the plan's bytes and goes on with what
    // was there: the one write then under way ended there. What was there
    // is known for a directory file's few replaced bytes; FILES.BBS, which
    // others only append to, is taken at its word.
    if (plan_or_zero && x >= plan_.at && y <= torn_limit_ && y <= plan_.base &&
        (torn_at_ < 0 || torn_at_ == x)) {
      const std::int64_t n = std::min(y, plan_.end()) - x;
      if (!journal_.new_bytes(plan_, x - plan_.at, n, theirs_)) return std::nullopt;
      std::size_t same = 0;
      while (same < theirs_.size() && here_[same] == theirs_[same]) ++same;
      bool rest_as_was = plan_.role == Role::Listing;
      std::string replaced;
      if (plan_.role == Role::Directory && journal_.replaced_bytes(plan_, replaced)) {
        const auto from = static_cast<std::size_t>(x - plan_.at) + same;
        rest_as_was = std::string_view(here_).substr(same) ==
                      std::string_view(replaced).substr(from, here_.size() - same);
      }
      if (same > 0 && rest_as_was) {
        torn_at_ = x;
        return true;
      }
    }
    return false;
  }

  const Plan& plan_;
  File& target_;
  Journal& journal_;
  std::int64_t size_;
  std::int64_t torn_limit_;
  std::string here_;
  std::string theirs_;
  std::int64_t torn_at_ = -1;
};

Resolution write_then_keep(std::int64_t write_length, std::int64_t keep_from) {
  Resolution r;
  r.kind = Resolution::Write;
  r.write_length = write_length;
  r.keep_from = keep_from;
  return r;
}

Resolution replan(Draft draft) {
  Resolution r;
  r.kind = Resolution::Replan;
  r.draft = std::move(draft);
  return r;
}

// A new plan for `plan.file`, from `at`, over the file as it is now.
Draft redraft(const Plan& plan, File& target, std::int64_t at, std::int64_t size) {
  Draft d;
  d.plan = plan;
  d.plan.at = at;
  d.plan.base = size;
  d.plan.undoable = plan.role == Role::Directory;
  d.target = &target;
  return d;
}

// How many bytes of a line end begin `bytes`: another program that found
// the plan's bytes, torn or as zeros, where its text ended, ended that
// line first; once they are gone, so is the need for it.
std::int64_t leading_line_end(std::string_view bytes) {
  if (bytes.starts_with("\r\n")) return 2;
  return bytes.starts_with("\n") ? 1 : 0;
}

Piece of_file(File& file, std::int64_t at, std::int64_t size) { return Piece{&file, at, size, {}}; }
Piece literal(std::string_view bytes) { return Piece{nullptr, 0, 0, std::string(bytes)}; }

std::int64_t length_of(const std::vector<Piece>& pieces) {
  std::int64_t n = 0;
  for (const Piece& p : pieces)
    n += p.file != nullptr ? p.size : static_cast<std::int64_t>(p.bytes.size());
  return n;
}

// The plan for a directory file whose own bytes are not where the plan put
// them: what another program wrote, from `from`, stays where it is or
// moves to where the plan began, and the records follow its text.
std::optional<Resolution> records_after(const Plan& plan, File& target, Journal& journal,
                                        std::int64_t from, std::int64_t size) {
  File& kept = journal.file();
  if (size < plan.at) {
    // The file was cut back below where the records were to go: they go
    // where its text ends now.
    const auto ending = learn_ending(target, size);
    if (!ending) return std::nullopt;
    Draft d = redraft(plan, target, ending->text_end, size);
    if (ending->needs_line_end) d.pieces.push_back(literal(kCrLf));
    d.plan.records_at = length_of(d.pieces);
    d.pieces.push_back(of_file(kept, plan.content_at + plan.records_at, plan.records_length));
    d.plan.ctrl_z = ending->ctrl_z > 0 || plan.ctrl_z;
    if (d.plan.ctrl_z) d.pieces.push_back(literal("\x1A"));
    d.plan.length = length_of(d.pieces);
    return replan(std::move(d));
  }
  // Another program's bytes, without the Ctrl-Z bytes that end them, nor
  // the plan's own growth where a run appended it after them and was cut
  // off before it took it back.
  std::int64_t text_end = size;
  std::string block;
  const std::int64_t growth = plan.end() - plan.base;
  if (growth > 0 && growth <= kLargestAppend && size - from >= growth) {
    std::string ours;
    if (!read_bytes(target, size - growth, block, growth) ||
        !journal.new_bytes(plan, plan.length - growth, growth, ours)) {
      return std::nullopt;
    }
    if (block == ours) text_end = size - growth;
  }
  const std::int64_t theirs_and_endings = text_end;
  while (text_end > from) {
    const std::int64_t want = std::min<std::int64_t>(text_end - from, kTailBlock);
    if (!read_bytes(target, text_end - want, block, want)) return std::nullopt;
    std::int64_t i = want;
    while (i > 0 && block[static_cast<std::size_t>(i - 1)] == kCtrlZ) --i;
    text_end -= want - i;
    if (i > 0) break;
  }
  const std::int64_t theirs = text_end - from;
  if (from == plan.at && from == size) return write_then_keep(plan.length, size);
  Draft d = redraft(plan, target, plan.at, size);
  // What stood before the plan's start still needs the line end the plan
  // gave it, unless another program's bytes stay where they are after it.
  if (from > plan.at || theirs == 0) {
    d.pieces.push_back(of_file(kept, plan.content_at, plan.records_at));
  }
  if (theirs > 0) {
    std::string first;
    std::string last;
    if (!read_bytes(target, from, first, std::min<std::int64_t>(theirs, 2)) ||
        !read_bytes(target, text_end - 1, last, 1)) {
      return std::nullopt;
    }
    // Moved onto the plan's start, after text that ended its line.
    const std::int64_t skip = from > plan.at && plan.records_at == 0 ? leading_line_end(first) : 0;
    d.pieces.push_back(of_file(target, from + skip, theirs - skip));
    if (last[0] != '\n') d.pieces.push_back(literal(kCrLf));
  }
  d.plan.records_at = length_of(d.pieces);
  d.pieces.push_back(of_file(kept, plan.content_at + plan.records_at, plan.records_length));
  // The file ends as it did before the records, with a Ctrl-Z when it or
  // what was written after it ended so.
  d.plan.ctrl_z = text_end < theirs_and_endings || plan.ctrl_z;
  if (d.plan.ctrl_z) d.pieces.push_back(literal("\x1A"));
  d.plan.length = length_of(d.pieces);
  return replan(std::move(d));
}

// Where the bytes that follow the plan's own are another program's: past
// those the plan replaces, where they still stand as they were after its
// own, else right after its own.
std::optional<std::int64_t> past_replaced(Examiner& look, const Plan& plan, std::int64_t size) {
  if (plan.base <= plan.end() || size < plan.base) return plan.end();
  const auto old = look.holds_old(plan.end(), plan.base);
  if (!old) return std::nullopt;
  return *old ? plan.base : plan.end();
}

std::optional<Resolution> resolve_directory(const Plan& plan, File& target, Journal& journal,
                                            std::int64_t size) {
  const std::int64_t records_end = plan.end() - (plan.ctrl_z ? 1 : 0);
  Examiner look(plan, target, journal, size, records_end);
  const auto honest = look.carries_what_it_replaces();
  if (!honest) return std::nullopt;
  if (!*honest) {
    Resolution refused;
    refused.kind = Resolution::Refuse;
    return refused;
  }
  // The plan's bytes are in place, in part perhaps as zeros, or as the
  // bytes they replace: it is written again over them.
  const auto placed = look.holds_plan_or_old(plan.at, records_end);
  if (!placed) return std::nullopt;
  if (size >= records_end && *placed) {
    if (!plan.ctrl_z) {
      // Past the plan's bytes and those it replaces: another program's.
      const auto beyond_at = past_replaced(look, plan, size);
      if (!beyond_at) return std::nullopt;
      const std::int64_t beyond = *beyond_at;
      if (size <= beyond) return write_then_keep(plan.length, size);
      // They stay where they are; unless it found the records' end torn or
      // zeroed, and ended that line first: then they move down onto the
      // records' own line end.
      std::string seen;
      if (!read_bytes(target, beyond - 1, seen, std::min<std::int64_t>(3, size - beyond + 1))) {
        return std::nullopt;
      }
      const std::int64_t skip = seen[0] != '\n' ? leading_line_end(seen.substr(1)) : 0;
      if (skip == 0 && beyond == plan.end()) return write_then_keep(plan.length, plan.end());
      Draft d = redraft(plan, target, plan.at, size);
      d.pieces.push_back(of_file(journal.file(), plan.content_at, plan.length));
      d.pieces.push_back(of_file(target, beyond + skip, size - beyond - skip));
      d.plan.length = length_of(d.pieces);
      return replan(std::move(d));
    }
    // The Ctrl-Z the plan puts after the records: its own, as it was, a
    // zero; or another program's bytes, written over it.
    std::string slot;
    if (size > records_end && !read_bytes(target, records_end, slot, 1)) return std::nullopt;
    bool slot_ours = size == records_end || slot[0] == kCtrlZ || slot[0] == '\0';
    if (!slot_ours && records_end < plan.base) {
      const auto old = look.holds_old(records_end, records_end + 1);
      if (!old) return std::nullopt;
      slot_ours = *old;
    }
    if (!slot_ours) {
      // Another program wrote over the Ctrl-Z: what it wrote stays, and so
      // does one Ctrl-Z after it, of those the plan cuts off.
      Resolution keep = write_then_keep(records_end - plan.at, records_end);
      const auto ending = learn_ending(target, size);
      if (!ending) return std::nullopt;
      if (ending->ctrl_z > 1 && ending->text_end < plan.base) keep.cut_to = ending->text_end + 1;
      return keep;
    }
    // After it: Ctrl-Z bytes the plan cuts off, or zeros; or another
    // program's bytes.
    const auto beyond_at = past_replaced(look, plan, size);
    if (!beyond_at) return std::nullopt;
    const std::int64_t beyond = *beyond_at;
    std::string after;
    if (size > beyond && !read_bytes(target, beyond, after, size - beyond)) return std::nullopt;
    const bool only_endings =
        std::all_of(after.begin(), after.end(), [](char c) { return c == kCtrlZ || c == '\0'; });
    if (only_endings) return write_then_keep(plan.length, size);
    if (slot[0] != '\0' && beyond == plan.end()) return write_then_keep(plan.length, beyond);
    // The Ctrl-Z never reached the disk (another program, seeing none,
    // wrote after its zero), or bytes the plan cuts off stand between:
    // its bytes move down onto the records, and the Ctrl-Z goes after them.
    std::int64_t theirs_end = size;
    while (theirs_end > beyond &&
           after[static_cast<std::size_t>(theirs_end - beyond - 1)] == kCtrlZ) {
      --theirs_end;
    }
    const std::int64_t skip = slot[0] == '\0' ? leading_line_end(after) : 0;
    Draft d = redraft(plan, target, plan.at, size);
    d.pieces.push_back(of_file(journal.file(), plan.content_at, records_end - plan.at));
    d.pieces.push_back(of_file(target, beyond + skip, theirs_end - beyond - skip));
    d.pieces.push_back(literal("\x1A"));
    d.plan.length = length_of(d.pieces);
    return replan(std::move(d));
  }
  // The records did not land. With nothing after the bytes the plan
  // replaces (which hold their old bytes, the plan's, or zeros), the plan
  // is written as it stands.
  const auto intact = look.holds_plan_or_old(plan.at, plan.base);
  const auto old = look.holds_old(plan.at, plan.base);
  const auto grown = size >= plan.base ? look.own_bytes_end(plan.base) : plan.base;
  if (!intact || !old || !grown) return std::nullopt;
  if (size == *grown && *intact) return write_then_keep(plan.length, size);
  // Another program wrote since: after the plan's own growth where part of
  // it landed, or after the bytes the plan replaces, where they are as
  // they were (they stay, its bytes after them) or hold the plan's or
  // zeros (the plan's broken start goes, its bytes move down onto the
  // plan's start); over them, from the plan's start, where it wrote over
  // the Ctrl-Z.
  std::int64_t from = plan.at;
  if (*intact && *grown > plan.base) {
    from = *grown;
  } else if (size >= plan.base && *intact && !*old) {
    from = plan.base;
  }
  return records_after(plan, target, journal, std::min(from, size), size);
}

std::optional<Resolution> resolve_listing(const Plan& plan, File& target, Journal& journal,
                                          std::int64_t size) {
  if (size < plan.at) return Resolution{};
  Examiner look(plan, target, journal, size, plan.end());
  const std::int64_t end = plan.end();
  // Where the file is as it was past the plan's end, the cut that shortens
  // it never reached the disk; the last piece before `base` tells.
  bool cut_missing = false;
  if (end < plan.base && size >= plan.base) {
    const std::int64_t last = std::max({end, plan.at, (plan.base - 1) / kPage * kPage});
    const auto old = look.holds_old(last, plan.base);
    if (!old) return std::nullopt;
    cut_missing = *old;
  }
  const auto placed = look.holds_plan_or_old(plan.at, std::min(end, plan.base));
  if (!placed) return std::nullopt;
  std::int64_t keep_from = -1;
  if (*placed && !cut_missing && size >= end) {
    const auto grown = look.holds_plan_or_old(std::min(end, plan.base), end);
    if (!grown) return std::nullopt;
    if (*grown) keep_from = end;
  }
  if (keep_from < 0 && *placed && size >= plan.base) {
    // The old end is there: what follows it is another program's, after
    // whatever part of the plan's own growth a failed write left.
    const auto grown = look.own_bytes_end(plan.base);
    if (!grown) return std::nullopt;
    keep_from = *grown;
  }
  // Neither: someone else rewrote or shortened the listing since. It is
  // left as it is, every line of it kept.
  if (keep_from < 0) return Resolution{};
  if (keep_from == end || keep_from == size) return write_then_keep(plan.length, keep_from);
  // Lines another program appended after the old end move to the new one.
  Draft d = redraft(plan, target, plan.at, size);
  d.pieces.push_back(of_file(journal.file(), plan.content_at, plan.length));
  d.pieces.push_back(of_file(target, keep_from, size - keep_from));
  d.plan.length = length_of(d.pieces);
  return replan(std::move(d));
}

}  // namespace

std::optional<TextEnd> learn_ending(File& file, std::int64_t size) {
  if (size < 0) return std::nullopt;
  TextEnd out;
  out.size = size;
  std::array<char, kTailBlock> block{};
  std::int64_t offset = size;
  char last_text = '\n';
  while (offset > 0) {
    const std::int64_t want = std::min<std::int64_t>(offset, kTailBlock);
    const std::int64_t got =
        file.read_at(offset - want, block.data(), static_cast<std::size_t>(want));
    if (got != want) return std::nullopt;
    std::int64_t i = want;
    while (i > 0 && block[static_cast<std::size_t>(i - 1)] == kCtrlZ) --i;
    out.ctrl_z += want - i;
    if (i > 0) {
      last_text = block[static_cast<std::size_t>(i - 1)];
      break;
    }
    offset -= want;
  }
  out.text_end = size - out.ctrl_z;
  // A lone LF ends a line as DOS text is read, so only another byte lacks one.
  out.needs_line_end = out.text_end > 0 && last_text != '\n';
  return out;
}

std::optional<Draft> plan_records(File& target, const TextEnd& ending, File& records,
                                  std::int64_t records_length) {
  Draft d;
  d.target = &target;
  Plan& p = d.plan;
  p.role = Role::Directory;
  p.file = target.identity();
  p.at = ending.text_end;
  p.base = ending.size;
  if (ending.needs_line_end) d.pieces.push_back(literal(kCrLf));
  p.records_at = length_of(d.pieces);
  p.records_length = records_length;
  d.pieces.push_back(of_file(records, 0, records_length));
  p.ctrl_z = ending.ctrl_z > 0;
  if (p.ctrl_z) d.pieces.push_back(literal("\x1A"));
  p.undoable = true;
  p.length = length_of(d.pieces);
  // What the plan replaces is the ending it found: so many Ctrl-Z.
  if (ending.ctrl_z <= kMostUndoBytes) {
    d.replaced = std::string(static_cast<std::size_t>(ending.ctrl_z), kCtrlZ);
  }
  return d;
}

std::optional<Resolution> resolve(const Plan& plan, File& target, Journal& journal) {
  const std::int64_t size = target.size();
  if (size < 0) return std::nullopt;
  return plan.role == Role::Listing ? resolve_listing(plan, target, journal, size)
                                    : resolve_directory(plan, target, journal, size);
}

bool unchanged_since_planned(const Plan& plan, File& target, Journal& journal) {
  const std::int64_t size = target.size();
  if (size != plan.base) return false;
  // The listing's old bytes are only ever appended to; a directory file's
  // end may have been written over by a board that does not lock it.
  if (plan.role == Role::Listing) return true;
  Examiner look(plan, target, journal, size, plan.at);
  const auto old = look.holds_old(plan.at, plan.base);
  return old && *old;
}

std::optional<Resolution> apply_write(const Plan& plan, const Resolution& how, File& target,
                                      Journal& journal) {
  const std::int64_t size = target.size();
  if (size < 0) return std::nullopt;
  std::int64_t to = plan.at + how.write_length;
  std::string block;
  if (size == plan.base && to > size && to - size <= kLargestAppend) {
    // The growth first, in one step at the end of the file, wherever that
    // is by then: a line another program appends meanwhile lands behind
    // it, or before it, never in it.
    if (!journal.new_bytes(plan, size - plan.at, to - size, block)) return std::nullopt;
    const std::int64_t landed = target.append(block.data(), block.size());
    if (landed < 0) return std::nullopt;
    if (landed != size) {
      // Another program wrote first, perhaps over the Ctrl-Z the records go
      // over: the growth comes back out, where it is still the file's end,
      // and the file is looked at again.
      const auto grown = static_cast<std::int64_t>(block.size());
      if (target.size() == landed + grown && !target.truncate(landed)) return std::nullopt;
      Resolution again;
      again.kind = Resolution::Skip;
      again.keep_from = -1;
      return again;
    }
    to = size;
  }
  // In blocks that end on fixed offsets of the file, so each page is
  // written by one write.
  for (std::int64_t at = plan.at; at < to;) {
    const std::int64_t next = std::min(to, (at / kBlock + 1) * kBlock);
    if (!journal.new_bytes(plan, at - plan.at, next - at, block) ||
        !write_bytes(target, at, block)) {
      return std::nullopt;
    }
    at = next;
  }
  const std::int64_t end = plan.at + how.write_length;
  const std::int64_t now = target.size();
  if (now < 0 || (how.keep_from >= size && now > end && !target.truncate(end))) return std::nullopt;
  if (how.cut_to >= 0 && now > how.cut_to && !target.truncate(how.cut_to)) return std::nullopt;
  if (!target.sync()) return std::nullopt;
  return how;
}

// Moves the bytes of [from, to) up by `by`, from their end backwards, so
// that none is written over before it is read.
bool move_up(File& target, std::int64_t from, std::int64_t to, std::int64_t by,
             std::string& block) {
  while (to > from) {
    const std::int64_t part = std::min(to - from, kBlock);
    to -= part;
    if (!read_bytes(target, to, block, part) || !write_bytes(target, to + by, block)) return false;
  }
  return true;
}

bool apply_listing_live(const Plan& plan, File& target, Journal& journal) {
  const std::int64_t size = target.size();
  if (size < plan.base) return false;
  const std::int64_t end = plan.end();
  std::string block;
  auto write_plan = [&](std::int64_t from, std::int64_t to) {
    for (std::int64_t at = from; at < to;) {
      const std::int64_t next = std::min(to, (at / kBlock + 1) * kBlock);
      if (!journal.new_bytes(plan, at - plan.at, next - at, block) ||
          !write_bytes(target, at, block)) {
        return false;
      }
      at = next;
    }
    return true;
  };
  if (end > plan.base) {
    // The growth first, in one step at the end of the file: lines another
    // program appended before it stand between, and move behind it.
    const std::int64_t growth = end - plan.base;
    if (growth <= kLargestAppend) {
      std::string grown;
      if (!journal.new_bytes(plan, plan.base - plan.at, growth, grown)) return false;
      const std::int64_t landed = target.append(grown.data(), grown.size());
      if (landed < plan.base) return false;
      if (landed > plan.base) {
        // Those lines move up over the growth, from their end backwards;
        // the growth goes in where they began.
        if (!move_up(target, plan.base, landed, growth, block) ||
            !write_bytes(target, plan.base, grown)) {
          return false;
        }
      }
      if (!write_plan(plan.at, plan.base)) return false;
    } else {
      // Lines appended since the plan move up behind where the growth
      // ends, before the plan's bytes go over them.
      if (!move_up(target, plan.base, size, growth, block) || !write_plan(plan.at, end)) {
        return false;
      }
    }
    return target.sync();
  }
  if (!write_plan(plan.at, end)) return false;
  // Lines appended after the old end move down behind the plan's bytes
  // before the old bytes after them are cut off: those appended while they
  // move too, for as long as a few looks at the file's end find more.
  std::int64_t to = end;
  std::int64_t looked_to = -1;
  int looks = 0;
  for (std::int64_t from = plan.base;;) {
    if (from >= looked_to) {
      if (++looks > kMostLooks) break;
      looked_to = target.size();
      if (looked_to < 0) return false;
    }
    if (looked_to <= from) break;
    const std::int64_t part = std::min(looked_to - from, kBlock);
    if (!read_bytes(target, from, block, part) || !write_bytes(target, to, block)) return false;
    from += part;
    to += part;
  }
  return target.truncate(to) && target.sync();
}

bool undo_records(const Plan& plan, File& target, Journal& journal) {
  std::string restored;
  if (plan.role != Role::Directory || !journal.replaced_bytes(plan, restored)) return false;
  const std::int64_t size = target.size();
  if (size < 0) return false;
  std::string now;
  // Where nothing of the plan's reached the file, it is left as it is.
  if (size == plan.base && read_bytes(target, plan.at, now, plan.base - plan.at) &&
      now == restored) {
    return true;
  }
  if (size > plan.end()) {
    // Lines another program appended after the records stay.
    std::string after;
    if (!read_bytes(target, plan.end(), after, size - plan.end())) return false;
    restored += after;
  }
  return write_bytes(target, plan.at, restored) &&
         target.truncate(plan.at + static_cast<std::int64_t>(restored.size())) && target.sync();
}

}  // namespace quilldex
