#include "commit/old_journals.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "commit/hash.h"
#include "commit/journal.h"
#include "dos/text.h"

namespace quilldex {

namespace {

// 0.3.0: two slots of 512 bytes, each "QDXSLOT1", a sequence number, the
// offset, length and checksum of the version it names, and its own
// checksum; a version begins "QDXBODY1" and the number of its plans. A
// whole plan: a slot and the version it names both check out.
bool v3_holds_plan(File& journal) {
  constexpr std::size_t kFields = 8 + 4 * 8;
  std::string slot;
  for (std::int64_t at : {0, 512}) {
    if (!read_bytes(journal, at, slot, kFields + 8) || !slot.starts_with("QDXSLOT1") ||
        get_u64(slot.substr(kFields)) != hash64(slot.substr(0, kFields))) {
      continue;
    }
    const auto body_at = static_cast<std::int64_t>(get_u64(slot.substr(16)));
    const auto length = static_cast<std::int64_t>(get_u64(slot.substr(24)));
    std::string head;
    if (body_at < 1024 || length < 16 || !read_bytes(journal, body_at, head, 16)) continue;
    if (checksum_of(journal, body_at, length) == get_u64(slot.substr(32)) &&
        head.starts_with("QDXBODY1") && get_u64(head.substr(8)) > 0) {
      return true;
    }
  }
  return false;
}

// The checksum 0.2.0 kept (FNV-1a).
std::uint64_t v2_checksum(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

// 0.2.0: "QUILLDEX JOURNAL", then two slots of 128 bytes, each
// "QDXJRNL1", a sequence number, a phase (1 to 3), the new listing's
// length, the offset, length and checksum of the run's intent, and more,
// its own checksum in its last 8 bytes. A whole plan: a slot and the
// intent it names both check out.
bool v2_holds_plan(File& journal) {
  constexpr std::string_view kMarker = "QUILLDEX JOURNAL";
  constexpr std::int64_t kSlot = 128;
  std::string bytes;
  if (!read_bytes(journal, 0, bytes, static_cast<std::int64_t>(kMarker.size())) ||
      bytes != kMarker) {
    return false;
  }
  for (std::int64_t index = 0; index < 2; ++index) {
    std::string slot;
    if (!read_bytes(journal, static_cast<std::int64_t>(kMarker.size()) + index * kSlot, slot,
                    kSlot) ||
        !slot.starts_with("QDXJRNL1") ||
        get_u64(slot.substr(kSlot - 8)) != v2_checksum(slot.substr(0, kSlot - 8))) {
      continue;
    }
    const std::uint64_t phase = get_u64(slot.substr(16));
    const auto intent_at = static_cast<std::int64_t>(get_u64(slot.substr(32)));
    const auto intent_size = static_cast<std::int64_t>(get_u64(slot.substr(40)));
    if (phase < 1 || phase > 3 || intent_at < 0 || intent_size <= 0 || intent_size > kBlock) {
      continue;
    }
    if (read_bytes(journal, intent_at, bytes, intent_size) &&
        v2_checksum(bytes) == get_u64(slot.substr(48))) {
      return true;
    }
  }
  return false;
}

}  // namespace

void say_old_run(RunState& state, const std::string& path, std::string_view version) {
  state.print(printable(path) + " holds an interrupted run of quilldex " + std::string(version) +
              ": run that version once to finish it, or remove the file to abandon that run.\n");
}

int stop_at_old_journal(RunState& state) {
  const struct {
    std::string_view name;
    std::string_view version;
    bool (*holds_plan)(File&);
  } old[] = {{"FILES.BBS.QDJ", "0.3.0", v3_holds_plan}, {"FILES.QDJ", "0.2.0", v2_holds_plan}};
  for (const auto& journal : old) {
    // Only a file of this user's alone can be a journal of a run of its
    // own; anything else of the name is an upload or a stranger's file.
    PrivateFile found = state.area->open_private(journal.name, false);
    if (found.trust != Trust::Trusted || !journal.holds_plan(*found.file)) continue;
    say_old_run(state, join_path(state.area_dir, journal.name), journal.version);
    return 1;
  }
  return 0;
}

}  // namespace quilldex
