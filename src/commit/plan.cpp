#include "commit/plan.h"

#include <algorithm>
#include <array>

#include "dos/names.h"

namespace quilldex {

namespace {

constexpr std::int64_t kBlock = std::int64_t{64} * 1024;
constexpr std::int64_t kTailBlock = 4096;
constexpr std::string_view kCrLf = "\r\n";

enum class Shape { Grows, Same, Shrinks };

Shape shape_of(const Plan& plan) {
  if (plan.role == Role::Directory || plan.end() > plan.base) return Shape::Grows;
  return plan.end() == plan.base ? Shape::Same : Shape::Shrinks;
}

// The byte at `at`, or nothing when the file is shorter or cannot be read.
std::optional<char> byte_at(File& file, std::int64_t at) {
  char c = 0;
  if (at < 0 || file.read_at(at, &c, 1) != 1) return std::nullopt;
  return c;
}

// Writes the plan's bytes of [from, to) in blocks that end on fixed
// offsets of the file, so each page is written by one write.
bool write_range(const Plan& plan, File& target, Journal& journal, std::int64_t from,
                 std::int64_t to) {
  std::string block;
  for (std::int64_t at = from; at < to;) {
    const std::int64_t next = std::min(to, (at / kBlock + 1) * kBlock);
    if (!journal.new_bytes(plan, at - plan.at, next - at, block) ||
        !write_bytes(target, at, block)) {
      return false;
    }
    at = next;
  }
  return true;
}

bool write_zero(File& target, std::int64_t at) {
  const char zero = 0;
  return target.write_at(at, &zero, 1) == 1;
}

// A directory file whose records fill less than the Ctrl-Z bytes it ended
// with keeps one of those after them, as it ended before; the rest go,
// when nothing but Ctrl-Z bytes follow.
bool cut_surplus_ctrl_z(const Plan& plan, File& target) {
  if (plan.role != Role::Directory || plan.end() >= plan.base) return true;
  const std::int64_t size = target.size();
  if (size < 0) return false;
  if (size <= plan.end() + 1) return true;
  std::string rest;
  if (!read_bytes(target, plan.end(), rest, size - plan.end())) return false;
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c == kCtrlZ; })) return true;
  return target.truncate(plan.end() + 1);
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

Draft plan_records(const FileId& file, const TextEnd& ending, File& records,
                   std::int64_t records_length) {
  Draft d;
  Plan& p = d.plan;
  p.role = Role::Directory;
  p.file = file;
  p.at = ending.text_end;
  p.base = ending.size;
  if (ending.needs_line_end) d.pieces.push_back(Piece{nullptr, 0, 0, std::string(kCrLf)});
  p.records_at = ending.needs_line_end ? 2 : 0;
  d.pieces.push_back(Piece{&records, 0, records_length, {}});
  p.length = p.records_at + records_length;
  return d;
}

std::optional<Progress> progress_of(const Plan& plan, File& target) {
  if (shape_of(plan) != Shape::Grows) return Progress::Begun;
  const std::int64_t size = target.size();
  if (size < 0) return std::nullopt;
  if (size < plan.end()) return Progress::Untouched;
  const auto last = byte_at(target, plan.end() - 1);
  if (!last) return std::nullopt;
  return *last == '\0' ? Progress::Begun : Progress::Untouched;
}

std::int64_t foreign_from(const Plan& plan, File& target, bool begun) {
  switch (shape_of(plan)) {
    case Shape::Grows:
      return plan.role == Role::Directory || begun ? plan.end() : plan.base;
    case Shape::Same:
      return plan.base;
    case Shape::Shrinks: {
      // Cut, unless the zero that marks the old last byte is still there.
      if (!begun) return plan.base;
      const auto last = byte_at(target, plan.base - 1);
      return last && *last == '\0' ? plan.base : plan.end();
    }
  }
  return plan.base;
}

bool first_phase(const Plan& plan, File& target, Journal& journal) {
  const std::int64_t last = plan.end() - 1;
  switch (shape_of(plan)) {
    case Shape::Grows:
      if (plan.end() <= plan.base) return write_zero(target, last);
      return target.reserve(plan.end()) &&
             write_range(plan, target, journal, std::max(plan.at, plan.base), last);
    case Shape::Same:
      return true;
    case Shape::Shrinks:
      return write_zero(target, plan.base - 1);
  }
  return false;
}

bool second_phase(const Plan& plan, File& target, Journal& journal, bool all) {
  const std::int64_t last = plan.end() - 1;
  switch (shape_of(plan)) {
    case Shape::Grows:
      // The bytes over the file's old ones, then the last byte: with it
      // the proof that the first phase began is gone, and the journal's
      // stage has taken its place.
      if (!write_range(plan, target, journal, plan.at, all ? last : std::min(plan.base, last)) ||
          !write_range(plan, target, journal, last, plan.end()) ||
          !cut_surplus_ctrl_z(plan, target)) {
        return false;
      }
      break;
    case Shape::Same:
      if (!write_range(plan, target, journal, plan.at, plan.end())) return false;
      break;
    case Shape::Shrinks: {
      if (!write_range(plan, target, journal, plan.at, plan.end())) return false;
      const std::int64_t size = target.size();
      const auto old_last = byte_at(target, plan.base - 1);
      // Cut only where the file still ends at the marked byte: lines
      // appended since come into a new plan instead (the caller's).
      if (size == plan.base && old_last && *old_last == '\0' && !target.truncate(plan.end())) {
        return false;
      }
      break;
    }
  }
  return target.sync();
}

bool undo_first_phase(const Plan& plan, File& target, char old_last) {
  switch (shape_of(plan)) {
    case Shape::Grows:
      if (plan.end() <= plan.base) {
        return target.write_at(plan.end() - 1, &kCtrlZ, 1) == 1 && target.sync();
      }
      if (target.size() != plan.end()) return false;
      return target.truncate(plan.base) && target.sync();
    case Shape::Same:
      return true;
    case Shape::Shrinks:
      return target.write_at(plan.base - 1, &old_last, 1) == 1 && target.sync();
  }
  return false;
}

}  // namespace quilldex
