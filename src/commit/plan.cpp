#include "commit/plan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "dos/names.h"

namespace quilldex {

namespace {

constexpr std::int64_t kTailBlock = 4096;
constexpr std::string_view kCrLf = "\r\n";
constexpr char kZero = 0;
// Rounds of lines appended while a shrinking plan moves those before them.
constexpr int kMostMoves = 64;
// What a shrinking plan moves in place of what others appended.
constexpr std::int64_t kMostMoved = std::int64_t{1} << 20;

enum class Shape {
  Grows,    // past the file's old end
  Inside,   // a directory file's records within the Ctrl-Z bytes it ended with
  Same,     // over the old bytes, to the same end
  Shrinks,  // over the old bytes, the file cut after them
};

Shape shape_of(const Plan& plan) {
  if (plan.end() > plan.base) return Shape::Grows;
  if (!plan.cut) return Shape::Inside;
  return plan.end() == plan.base ? Shape::Same : Shape::Shrinks;
}

// The byte at `at`, or nothing when the file is shorter or cannot be read.
std::optional<char> byte_at(File& file, std::int64_t at) {
  char c = 0;
  if (at < 0 || file.read_at(at, &c, 1) != 1) return std::nullopt;
  return c;
}

// Begun when the byte at `at` is a zero, a mark of the first phase's.
std::optional<Progress> mark_at(File& file, std::int64_t at) {
  const auto c = byte_at(file, at);
  if (!c) return std::nullopt;
  return *c == '\0' ? Progress::Begun : Progress::Untouched;
}

// Whether a plan's records go over the Ctrl-Z bytes a directory file
// ended with, and grow it: its first phase makes those bytes zeros
// (commit.h), which an undo makes Ctrl-Z bytes again.
bool covers_old_end(const Plan& plan) {
  return plan.role == Role::Directory && !plan.cut && plan.at < plan.base && plan.end() > plan.base;
}

// Whether the first phase of a growing plan leaves the byte at `at` a
// zero: one of the marks of commit.h.
bool is_mark(const Plan& plan, std::int64_t at) {
  return at == plan.proof ||
         (at >= plan.base && at < plan.end() && at >= plan.at &&
          (at == plan.base || at % kPage == 0)) ||
         (covers_old_end(plan) && at >= plan.at && at < plan.base);
}

// How far a growing plan whose first phase began grew its file, as the
// disk kept it: to its end, or to the page where its marks stop.
std::int64_t grown_to(const Plan& plan, File& target) {
  const std::int64_t size = target.size();
  for (std::int64_t at = plan.base; at < plan.end(); at = (at / kPage + 1) * kPage) {
    const auto mark = byte_at(target, at);
    if (at >= size || !mark || *mark != '\0') return std::min(at, std::max(size, plan.base));
  }
  return plan.end();
}

// Makes the marks among the bytes of [at, next), which `block` holds,
// zeros: only the places where a mark can stand are looked at (the proof,
// the old end, the first byte of each page, the Ctrl-Z bytes the records
// go over), not every byte.
void lay_marks(const Plan& plan, std::int64_t at, std::int64_t next, std::string& block) {
  auto lay = [&](std::int64_t i) {
    if (i >= at && i < next && is_mark(plan, i)) block[static_cast<std::size_t>(i - at)] = '\0';
  };
  lay(plan.proof);
  lay(plan.base);
  for (std::int64_t i = (at + kPage - 1) / kPage * kPage; i < next; i += kPage) lay(i);
  if (covers_old_end(plan)) {
    for (std::int64_t i = std::max(at, plan.at); i < std::min(next, plan.base); ++i) lay(i);
  }
}

// Writes the plan's bytes of [from, to) in blocks that end on fixed
// offsets of the file, so each page is written by one write; with
// `marked`, the first phase's marks as zeros.
bool write_range(const Plan& plan, File& target, Journal& journal, std::int64_t from,
                 std::int64_t to, bool marked = false) {
  std::string block;
  for (std::int64_t at = from; at < to;) {
    const std::int64_t next = std::min(to, (at / kBlock + 1) * kBlock);
    if (!journal.new_bytes(plan, at - plan.at, next - at, block)) return false;
    if (marked) lay_marks(plan, at, next, block);
    if (!write_bytes(target, at, block)) return false;
    at = next;
  }
  return true;
}

// The marks a growing plan's first phase left, their bytes written.
bool write_marks(const Plan& plan, File& target, Journal& journal) {
  for (std::int64_t at = plan.base; at < plan.end(); at = (at / kPage + 1) * kPage) {
    if (at != plan.proof && !write_range(plan, target, journal, at, at + 1)) return false;
  }
  return true;
}

// A directory file whose records fill less than the Ctrl-Z bytes it ended
// with keeps one of them at its end, once the records, and whatever a
// board wrote over those bytes after them, are in front of it.
bool cut_surplus_ctrl_z(const Plan& plan, File& target) {
  const std::int64_t size = target.size();
  const auto ending = learn_ending(target, size);
  if (!ending) return false;
  const std::int64_t run = size - ending->ctrl_z;
  if (ending->ctrl_z <= 1 || run < plan.end() || size > plan.base) return true;
  return target.truncate(run + 1);
}

// A shrinking plan's cut, made only while the zero at its old last byte is
// there (else it was made, and what follows is another program's), after
// the lines appended since have moved down behind the plan's bytes, on the
// disk (moves_in_place). Synced, with `synced`.
bool cut_behind_moved_lines(const Plan& plan, File& target, bool synced) {
  std::string block;
  std::int64_t moved = 0;  // bytes past the old end already written behind the plan's
  for (int round = 0; round < kMostMoves; ++round) {
    const std::int64_t size = target.size();
    if (size < 0) return false;
    if (size <= plan.proof) return !synced || target.sync();
    const auto mark = byte_at(target, plan.proof);
    if (!mark) return false;
    if (*mark != '\0') return !synced || target.sync();
    const std::int64_t extra = size - plan.base;
    if (extra < 0 || !moves_in_place(plan, size)) return false;
    for (std::int64_t at = moved; at < extra;) {
      const std::int64_t want = std::min(extra - at, kBlock);
      if (!read_bytes(target, plan.base + at, block, want) ||
          !write_bytes(target, plan.end() + at, block)) {
        return false;
      }
      at += want;
    }
    if (extra > moved && !target.sync()) return false;
    moved = extra;
    // Appended again while the moved lines went to the disk: they move too.
    if (target.size() != size) continue;
    return target.truncate(plan.end() + extra) && (!synced || target.sync());
  }
  return false;
}

// The last `n` bytes of the pieces, or fewer when they hold fewer.
std::optional<std::string> tail_of(const std::vector<Piece>& pieces, std::size_t n) {
  std::string out;
  for (auto piece = pieces.rbegin(); piece != pieces.rend() && out.size() < n; ++piece) {
    const std::int64_t want =
        std::min<std::int64_t>(piece->length(), static_cast<std::int64_t>(n - out.size()));
    std::string part;
    if (piece->file == nullptr) {
      part = piece->bytes.substr(piece->bytes.size() - static_cast<std::size_t>(want));
    } else if (!read_bytes(*piece->file, piece->at + piece->size - want, part, want)) {
      return std::nullopt;
    }
    out.insert(0, part);
  }
  return out;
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

// The proof of a growing plan: before its final line end (and the Ctrl-Z
// after it), where that still lies past the old end; else its last byte.
std::int64_t proof_of(const Plan& p, std::string_view tail) {
  const std::int64_t skip = p.ctrl_z ? 1 : 0;
  const std::string_view text = tail.substr(0, tail.size() - static_cast<std::size_t>(skip));
  const std::int64_t before = p.end() - skip - 3;
  return text.size() >= 3 && text.ends_with(kCrLf) && before >= p.base ? before : p.end() - 1;
}

bool place_proof(Draft& draft) {
  Plan& p = draft.plan;
  const Shape shape = shape_of(p);
  if (shape == Shape::Grows) {
    // The last four bytes, those of the kept bytes before the pieces where
    // the pieces hold fewer.
    auto tail = tail_of(draft.pieces, 4);
    if (tail && tail->size() < 4) {
      const auto kept = tail_of(draft.kept_tail, 4 - tail->size());
      if (!kept) return false;
      tail->insert(0, *kept);
    }
    if (!tail) return false;
    p.proof = proof_of(p, *tail);
  } else {
    // A shrinking plan's is the old last byte; one that keeps the length
    // writes nothing in its first phase.
    p.proof = shape == Shape::Inside ? p.end() - 1 : shape == Shape::Same ? -1 : p.base - 1;
  }
  return true;
}

Draft plan_records(const FileId& file, const TextEnd& ending, File& records,
                   std::int64_t records_from, std::int64_t records_length) {
  Draft d;
  Plan& p = d.plan;
  p.role = Role::Directory;
  p.file = file;
  p.at = ending.text_end;
  p.base = ending.size;
  p.cut = false;
  if (ending.needs_line_end) d.pieces.push_back(Piece{nullptr, 0, 0, std::string(kCrLf)});
  p.records_at = ending.needs_line_end ? 2 : 0;
  d.pieces.push_back(Piece{&records, records_from, records_length, {}});
  p.length = p.records_at + records_length;
  // The file ends as it did: in a Ctrl-Z after the records, unless enough
  // of those it ended with stay after them.
  p.ctrl_z = ending.ctrl_z > 0 && p.end() >= p.base;
  if (p.ctrl_z) {
    d.pieces.push_back(Piece{nullptr, 0, 0, std::string(1, kCtrlZ)});
    ++p.length;
  }
  // Records end in CR LF, after a byte of the last record's own.
  p.proof =
      shape_of(p) == Shape::Grows ? proof_of(p, p.ctrl_z ? "-\r\n\x1A" : "-\r\n") : p.end() - 1;
  return d;
}

Draft carry_along(const Plan& plan, Journal& journal, std::int64_t keep, File& target,
                  std::int64_t from, std::int64_t size) {
  // A directory file ends, as before, in one Ctrl-Z at most of those that
  // followed: the rest go with the cut.
  std::int64_t until = size;
  if (plan.role == Role::Directory) {
    const auto ending = learn_ending(target, size);
    if (ending && ending->ctrl_z > 1) until -= std::min(ending->ctrl_z, size - from) - 1;
  }
  Draft d;
  d.plan = plan;
  d.plan.base = size;
  d.plan.cut = true;
  d.plan.ctrl_z = false;
  d.plan.length = keep + (until - from);
  // The bytes kept are held again where the versions before hold them, as
  // the first of the plan's: only what is new goes into the new version.
  d.plan.reused_at = keep > 0 ? plan.record_at : 0;
  d.plan.reused_length = keep;
  d.plan.reused.clear();
  std::int64_t left = keep;
  auto hold = [&](std::int64_t at, std::int64_t length) {
    const std::int64_t n = std::min(left, length);
    if (n > 0) d.plan.reused.push_back({at, n});
    left -= n;
  };
  for (const Plan::Held& h : plan.reused) hold(h.at, h.length);
  hold(plan.content_at, plan.length - plan.reused_length);
  // Its last few bytes, for the proof.
  std::int64_t tail = 4;
  for (auto h = d.plan.reused.rbegin(); h != d.plan.reused.rend() && tail > 0; ++h) {
    const std::int64_t n = std::min(tail, h->length);
    d.kept_tail.insert(d.kept_tail.begin(), Piece{&journal.file(), h->at + h->length - n, n, {}});
    tail -= n;
  }
  d.pieces.push_back(Piece{&target, from, until - from, {}});
  return d;
}

bool moves_in_place(const Plan& plan, std::int64_t size) {
  const std::int64_t extra = size - plan.base;
  return shape_of(plan) == Shape::Shrinks && extra >= 0 && extra <= kMostMoved &&
         plan.end() + extra <= plan.proof;
}

std::optional<Progress> progress_of(const Plan& plan, File& target) {
  const Shape shape = shape_of(plan);
  if (shape != Shape::Grows && shape != Shape::Inside) return Progress::Untouched;
  const std::int64_t size = target.size();
  if (size < 0) return std::nullopt;
  if (shape == Shape::Grows) {
    // The zeros over the Ctrl-Z bytes the file ended with, kept without
    // the growth too; else the first byte past the old end, a zero however
    // much of the growth the disk kept.
    if (covers_old_end(plan)) {
      const auto first = mark_at(target, plan.at);
      if (first != Progress::Untouched) return first;
    }
    return size <= plan.base ? Progress::Untouched : mark_at(target, plan.base);
  }
  return size < plan.end() ? Progress::Untouched : mark_at(target, plan.proof);
}

std::int64_t foreign_from(const Plan& plan, File& target, bool begun, bool staged) {
  switch (shape_of(plan)) {
    case Shape::Grows: {
      if (!begun) return plan.base;
      // A growth the disk kept in part: what follows its last page is
      // another program's.
      if (const std::int64_t grown = staged ? plan.end() : grown_to(plan, target);
          grown < plan.end()) {
        return grown;
      }
      if (plan.ctrl_z) {
        const auto slot = byte_at(target, plan.end() - 1);
        if (slot && *slot != kCtrlZ && *slot != '\0') return plan.end() - 1;
      }
      return plan.end();
    }
    case Shape::Inside:
      return plan.end();
    case Shape::Same:
      return plan.base;
    case Shape::Shrinks: {
      // Cut, unless the zero that marks the old last byte is still there.
      if (!begun) return plan.base;
      return mark_at(target, plan.base - 1) == Progress::Begun ? plan.base : plan.end();
    }
  }
  return plan.base;
}

bool first_phase(const Plan& plan, File& target, Journal& journal, bool first_time, bool& met,
                 std::int64_t* landed_at) {
  met = false;
  if (landed_at != nullptr) *landed_at = -1;
  switch (shape_of(plan)) {
    case Shape::Grows: {
      const std::int64_t from = std::max(plan.at, plan.base);
      const std::int64_t growth = plan.end() - from;
      if (first_time) {
        // The growth's zeros in one append (commit.h), from memory the
        // system hands out as zeros, which costs no resident pages.
        const std::unique_ptr<char, decltype(&std::free)> zeros(
            static_cast<char*>(std::calloc(static_cast<std::size_t>(growth + kPage), 1)),
            &std::free);
        if (!zeros) return false;
        // Laid so that a kill cuts them short only on a page of the file,
        // as a power cut does (commit.h).
        const std::int64_t laid_at = growth <= kPage ? 0 : from;
        const auto skew =
            static_cast<std::uint64_t>(laid_at) - reinterpret_cast<std::uintptr_t>(zeros.get());
        const std::int64_t landed =
            target.append(zeros.get() + skew % kPage, static_cast<std::size_t>(growth));
        if (landed < 0) return false;
        // Anywhere but the old end: someone appended first.
        if (landed != from) {
          met = true;
          if (landed_at != nullptr) *landed_at = landed;
          return false;
        }
      } else if (!target.reserve(plan.end())) {
        return false;
      }
      return write_range(plan, target, journal, covers_old_end(plan) ? plan.at : from, plan.end(),
                         true);
    }
    case Shape::Inside:
    case Shape::Shrinks:
      return target.write_at(plan.proof, &kZero, 1) == 1;
    case Shape::Same:
      return true;
  }
  return false;
}

bool second_phase(const Plan& plan, File& target, Journal& journal, bool all, bool synced) {
  const Shape shape = shape_of(plan);
  // A growth's bytes over the file's old ones, then its marks, the proof
  // last: the stage has taken the place of what they proved (commit.h).
  const bool written = shape == Shape::Grows && !all
                           ? write_range(plan, target, journal, plan.at, plan.base) &&
                                 write_marks(plan, target, journal) &&
                                 write_range(plan, target, journal, plan.proof, plan.proof + 1)
                           : write_range(plan, target, journal, plan.at, plan.end());
  // Records that fit in the Ctrl-Z bytes are on the disk before the
  // surplus is cut: a cut kept without them would leave Ctrl-Z bytes where
  // they go, for a DOS board to write its record at.
  if (!written ||
      (shape == Shape::Inside && !(target.sync() && cut_surplus_ctrl_z(plan, target)))) {
    return false;
  }
  if (shape == Shape::Shrinks) return cut_behind_moved_lines(plan, target, synced);
  return !synced || target.sync();
}

std::optional<ZeroRun> zeros_past(File& target, std::int64_t from) {
  const std::int64_t size = target.size();
  if (size < 0) return std::nullopt;
  ZeroRun out{-1, 0};
  std::string block;
  for (std::int64_t at = from; at < size;) {
    const std::int64_t want = std::min(size - at, kBlock);
    if (!read_bytes(target, at, block, want)) return std::nullopt;
    for (std::int64_t i = 0; i < want; ++i) {
      if (block[static_cast<std::size_t>(i)] == '\0') {
        if (out.at < 0) out.at = at + i;
        ++out.length;
      } else if (out.at >= 0) {
        return out;
      }
    }
    at += want;
  }
  return out;
}

bool undo_first_phase(const Plan& plan, File& target, char old_last, bool met) {
  switch (shape_of(plan)) {
    case Shape::Grows: {
      const std::int64_t size = target.size();
      // The file did not grow: nothing of the plan's is in it.
      if (size == plan.base) return true;
      std::int64_t cut = plan.base;
      if (met || size != plan.end()) {
        // Zeros appended in part (a limit on the file's size stopped the
        // write), or after another program's bytes that came first: those,
        // to the file's end, are the run's, those only.
        const auto zeros = zeros_past(target, met ? std::max(plan.at, plan.base) : plan.base);
        if (!zeros) return false;
        if (met && zeros->at < 0) return true;
        if ((!met && zeros->at != plan.base) || zeros->at + zeros->length != size) return false;
        cut = zeros->at;
      }
      if (!met && covers_old_end(plan)) {
        const std::string ctrl_z(static_cast<std::size_t>(plan.base - plan.at), kCtrlZ);
        if (!write_bytes(target, plan.at, ctrl_z)) return false;
      }
      return target.truncate(cut) && target.sync();
    }
    case Shape::Same:
      return true;
    case Shape::Inside:
    case Shape::Shrinks: {
      const char old = shape_of(plan) == Shape::Inside ? kCtrlZ : old_last;
      return target.write_at(plan.proof, &old, 1) == 1 && target.sync();
    }
  }
  return false;
}

}  // namespace quilldex
