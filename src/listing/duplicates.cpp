#include "listing/duplicates.h"

#include <algorithm>
#include <cstring>
#include <vector>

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

// The filter's bits: 64 for each kept name, so that a name of the
// directory files that is not kept passes it about once in a hundred, and
// a few kept names take a few cache lines; at most 2^20, 128 KiB, so that
// a million names of the directory files pass over a few hundred thousand
// kept ones at the cost of a hash each.
constexpr std::size_t kFilterBitsPerName = 64;
constexpr std::size_t kMostFilterBits = std::size_t{1} << 20;

std::size_t filter_bits(std::size_t names) {
  std::size_t bits = 512;
  while (bits < kMostFilterBits && bits < names * kFilterBitsPerName) bits *= 2;
  return bits;
}

std::uint64_t load(const char* at, std::size_t n) {
  std::uint64_t w = 0;
  std::memcpy(&w, at, n);
  return w;
}

// The longest name that may have a key: its 13 characters and a final dot.
constexpr std::size_t kLongestKeyed = NameKey().size() + 1;

// A hash for the filter of a name of at most kLongestKeyed bytes, the same
// for every name of one key (any case, a final dot or none), of the name's
// bytes alone: its first and last eight, which overlap in a name shorter
// than 16, its first and last four in one shorter than eight; each byte
// with its 0x20 bit cleared, which upper-cases a letter and leaves the
// same byte for both cases of one.
std::uint64_t filter_hash(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  const std::size_t n = name.size();
  std::uint64_t w0 = 0;
  std::uint64_t w1 = 0;
  if (n >= 8) {
    w0 = load(name.data(), 8);
    w1 = load(name.data() + n - 8, 8);
  } else if (n >= 4) {
    w0 = load(name.data(), 4);
    w1 = load(name.data() + n - 4, 4);
  } else if (n > 0) {
    w0 = load(name.data(), 1) | load(name.data() + n / 2, 1) << 8 |
         load(name.data() + n - 1, 1) << 16;
  }
  constexpr std::uint64_t kFold = 0xDFDFDFDFDFDFDFDFULL;
  const std::uint64_t h =
      ((w0 & kFold) * 0x9E3779B97F4A7C15ULL) ^ (((w1 & kFold) + n) * 0xC2B2AE3D27D4EB4FULL);
  return h ^ (h >> 32);
}

}  // namespace

bool learn_recorded_names(RunState& state) {
  RecordedNames& names = state.recorded_names;
  if (!gather_wanted(state, names.wanted)) return false;
  names.recorded.assign(names.wanted.size(), false);
  if (names.wanted.empty()) return true;
  const std::size_t bits = filter_bits(names.wanted.size());
  names.filter.assign(bits / 64, 0);
  for (const NameKey& key : names.wanted) {
    const std::uint64_t bit = filter_hash(name_text(key)) & (bits - 1);
    names.filter[bit / 64] |= std::uint64_t{1} << (bit % 64);
  }
  return read_recorded(state, [&names, bits](std::string_view recorded) {
    if (recorded.size() > kLongestKeyed) return;
    const std::uint64_t bit = filter_hash(recorded) & (bits - 1);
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

void print_read_error(RunState& state, const DirectoryStream& d) {
  state.print(d.fms ? kFmsReadError : kDirReadError);
}

}  // namespace quilldex
