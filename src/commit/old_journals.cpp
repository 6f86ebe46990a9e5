#include "commit/old_journals.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "commit/hash.h"
#include "commit/journal.h"
#include "dos/text.h"

namespace quilldex {

namespace {

// Whether one of two slots of `size` bytes from `first` checks out,
// beginning with `magic`, its own checksum by `sum` in the 8 bytes after
// its first `covered`, and names a whole plan (`whole`).
bool slot_names_plan(File& journal, std::int64_t first, std::int64_t size, std::string_view magic,
                     std::size_t covered, std::uint64_t (*sum)(std::string_view),
                     const std::function<bool(std::string_view)>& whole) {
  std::string slot;
  for (std::int64_t index = 0; index < 2; ++index) {
    if (read_bytes(journal, first + index * size, slot, static_cast<std::int64_t>(covered) + 8) &&
        slot.starts_with(magic) && get_u64(slot.substr(covered)) == sum(slot.substr(0, covered)) &&
        whole(slot)) {
      return true;
    }
  }
  return false;
}

// 0.3.0: two slots of 512 bytes, each "QDXSLOT1", a sequence number, the
// offset, length and checksum of the version it names, and its own
// checksum; a version begins "QDXBODY1" and the number of its plans.
bool v3_holds_plan(File& journal) {
  return slot_names_plan(
      journal, 0, 512, "QDXSLOT1", 8 + 4 * 8, hash64, [&](std::string_view slot) {
        const auto body_at = static_cast<std::int64_t>(get_u64(slot.substr(16)));
        const auto length = static_cast<std::int64_t>(get_u64(slot.substr(24)));
        std::string head;
        return body_at >= 1024 && length >= 16 && read_bytes(journal, body_at, head, 16) &&
               checksum_of(journal, body_at, length) == get_u64(slot.substr(32)) &&
               head.starts_with("QDXBODY1") && get_u64(head.substr(8)) > 0;
      });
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
// its own checksum in its last 8 bytes.
bool v2_holds_plan(File& journal) {
  constexpr std::string_view kMarker = "QUILLDEX JOURNAL";
  std::string bytes;
  if (!read_bytes(journal, 0, bytes, static_cast<std::int64_t>(kMarker.size())) ||
      bytes != kMarker) {
    return false;
  }
  return slot_names_plan(journal, static_cast<std::int64_t>(kMarker.size()), 128, "QDXJRNL1",
                         128 - 8, v2_checksum, [&](std::string_view slot) {
                           const std::uint64_t phase = get_u64(slot.substr(16));
                           const auto at = static_cast<std::int64_t>(get_u64(slot.substr(32)));
                           const auto size = static_cast<std::int64_t>(get_u64(slot.substr(40)));
                           return phase >= 1 && phase <= 3 && at >= 0 && size > 0 &&
                                  size <= kBlock && read_bytes(journal, at, bytes, size) &&
                                  v2_checksum(bytes) == get_u64(slot.substr(48));
                         });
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
