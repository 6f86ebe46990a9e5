#include "listing/duplicates.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "commit/commit.h"
#include "directory/recorded_names.h"
#include "listing/scan.h"

namespace quilldex {

namespace {

constexpr std::string_view kFmsReadError = "Error reading FMS directory.\n";
constexpr std::string_view kDirReadError = "Error reading DIR directory.\n";

// The names of the listing's new entries, read through a handle of their
// own so that the scan's reading is untouched; at most kMostKeptNames.
bool gather_wanted(RunState& state, std::vector<NameKey>& wanted) {
  auto file = state.area->open_listing(state.listing_name);
  if (!file) return true;  // the names are then each looked up when met
  TextReader reader(std::move(file), nullptr);
  Line line;
  std::string name;
  while (wanted.size() < kMostKeptNames && reader.read_line(line)) {
    if (!is_entry_start(line.first()) || is_processed(line)) continue;
    take_entry_name(name, line.head);
    if (const auto key = name_key(name)) wanted.push_back(*key);
  }
  if (reader.failed()) {
    state.print(kListingReadError);
    return false;
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  return true;
}

// The filter's bits: 2^20, 128 KiB, so that a million names of the
// directory files pass over a few hundred thousand kept ones at the cost of
// a hash each.
constexpr std::uint64_t kFilterBits = std::uint64_t{1} << 20;

// Eight bytes at once with their letters a to z upper-cased: a byte of
// 0x61 to 0x7A, whose high bit is clear, loses 0x20.
std::uint64_t upper_eight(std::uint64_t w) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t from_a = (w & kLow7) + 0x1F1F1F1F1F1F1F1FULL;
  const std::uint64_t past_z = (w & kLow7) + 0x0505050505050505ULL;
  return w - (((from_a & ~past_z & ~w) & kHigh) >> 2);
}

// A hash of the name as name_key spells it (upper-cased, a final dot
// dropped), of its first 16 bytes as they stand, for the filter: a name
// that passes is then checked whole.
std::uint64_t filter_hash(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  const std::size_t n = std::min<std::size_t>(name.size(), 16);
  std::array<char, 16> bytes{};
  std::memcpy(bytes.data(), name.data(), n);
  std::uint64_t w0 = 0;
  std::uint64_t w1 = 0;
  std::memcpy(&w0, bytes.data(), 8);
  std::memcpy(&w1, bytes.data() + 8, 8);
  const std::uint64_t h =
      (upper_eight(w0) * 0x9E3779B97F4A7C15ULL) ^ ((upper_eight(w1) + n) * 0xC2B2AE3D27D4EB4FULL);
  return (h ^ (h >> 32)) & (kFilterBits - 1);
}

}  // namespace

bool learn_recorded_names(RunState& state) {
  RecordedNames& names = state.recorded_names;
  if (!gather_wanted(state, names.wanted)) return false;
  names.recorded.assign(names.wanted.size(), false);
  if (names.wanted.empty()) return true;
  names.filter.assign(kFilterBits / 64, 0);
  for (const NameKey& key : names.wanted) {
    const std::uint64_t bit = filter_hash(name_text(key));
    names.filter[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  return read_recorded(state, [&names](std::string_view recorded) {
    const std::uint64_t bit = filter_hash(recorded);
    if ((names.filter[bit / 64] & (std::uint64_t{1} << (bit % 64))) == 0) return;
    const auto key = name_key(recorded);
    if (!key) return;
    const auto at = std::lower_bound(names.wanted.begin(), names.wanted.end(), *key);
    if (at != names.wanted.end() && *at == *key) {
      names.recorded[static_cast<std::size_t>(at - names.wanted.begin())] = true;
    }
  });
}

std::optional<bool> already_recorded(RunState& state, std::string_view name) {
  const auto key = name_key(name);
  if (!key) return false;
  RecordedNames& names = state.recorded_names;
  const auto at = std::lower_bound(names.wanted.begin(), names.wanted.end(), *key);
  if (at != names.wanted.end() && *at == *key) {
    return names.recorded[static_cast<std::size_t>(at - names.wanted.begin())];
  }
  if (std::binary_search(names.more.begin(), names.more.end(), *key)) return true;
  // A name the listing did not carry when the run began.
  bool found = false;
  if (!read_recorded(state, [&](std::string_view recorded) {
        if (!found && name_key(recorded) == key) found = true;
      })) {
    return std::nullopt;
  }
  return found;
}

void note_recorded(RunState& state, std::string_view name) {
  const auto key = name_key(name);
  if (!key) return;
  RecordedNames& names = state.recorded_names;
  const auto at = std::lower_bound(names.wanted.begin(), names.wanted.end(), *key);
  if (at != names.wanted.end() && *at == *key) {
    names.recorded[static_cast<std::size_t>(at - names.wanted.begin())] = true;
    return;
  }
  names.more.insert(std::lower_bound(names.more.begin(), names.more.end(), *key), *key);
}

bool read_recorded(RunState& state, const std::function<void(std::string_view)>& take) {
  for (DirectoryStream* d : directory_streams(state)) {
    if (!read_recorded_names(*d->target, d->fms, take)) {
      state.print(d->fms ? kFmsReadError : kDirReadError);
      return false;
    }
  }
  return true;
}

}  // namespace quilldex
