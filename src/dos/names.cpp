#include "dos/names.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace quilldex {

std::optional<std::string_view> dos_file_name(std::string_view name) {
  // Path separators and the drive colon would name a file elsewhere than
  // in the area; the wildcards and these others are never part of a name,
  // nor is a control character.
  auto forbidden = [](unsigned char c) {
    switch (c) {
      case '\\':
      case '/':
      case ':':
      case '*':
      case '?':
      case '"':
      case '<':
      case '>':
      case '|':
        return true;
      default:
        return c < 0x20;
    }
  };
  if (name.empty()) return std::nullopt;
  for (const char c : name) {
    if (forbidden(static_cast<unsigned char>(c))) return std::nullopt;
  }
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return name;
  if (dot == 0 || name.find('.', dot + 1) != std::string_view::npos) return std::nullopt;
  if (dot + 1 == name.size()) name.remove_suffix(1);
  return name;
}

std::optional<NameKey> name_key(std::string_view name) {
  const auto found = dos_file_name(name);
  if (!found || found->size() > NameKey().size()) return std::nullopt;
  NameKey key{};
  for (std::size_t i = 0; i < found->size(); ++i) {
    const char c = (*found)[i];
    key[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return key;
}

bool is_dos_file_name(std::string_view name) {
  constexpr std::string_view kMarks = "!#$%&'()-@^_`{}~";
  auto part_ok = [&](std::string_view part, std::size_t most) {
    if (part.empty() || part.size() > most) return false;
    return std::all_of(part.begin(), part.end(), [&](char c) {
      return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
             kMarks.find(c) != std::string_view::npos;
    });
  };
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return part_ok(name, 8);
  return part_ok(name.substr(0, dot), 8) && part_ok(name.substr(dot + 1), 3);
}

namespace {

// The characters of a DOS name as DOS itself makes one, upper-cased, in
// the order of their bytes; the full stop comes after the first nine.
constexpr std::string_view kNameSymbols = "!#$%&'()-0123456789@ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`{}~";
constexpr std::uint64_t kSymbolCount = kNameSymbols.size();
constexpr std::uint64_t kBelowFullStop = 9;
constexpr std::size_t kMostBase = 8;
constexpr std::size_t kMostExtension = 3;

// kSymbolCount^lo + ... + kSymbolCount^hi.
constexpr std::uint64_t powers(std::size_t lo, std::size_t hi) {
  std::uint64_t sum = 0;
  std::uint64_t power = 1;
  for (std::size_t k = 0; k <= hi; ++k, power *= kSymbolCount) {
    if (k >= lo) sum += power;
  }
  return sum;
}

// The ways a name can end after its base: no extension, or a full stop and
// one to three symbols.
constexpr std::uint64_t kAfterFullStop = powers(1, kMostExtension);
constexpr std::uint64_t kEndings = 1 + kAfterFullStop;

// The names that go on from a base of b symbols by one more symbol, for
// each b (none past the eighth).
constexpr std::array<std::uint64_t, kMostBase + 1> after_base_symbols() {
  std::array<std::uint64_t, kMostBase + 1> each{};
  for (std::size_t b = 0; b < kMostBase; ++b) each[b] = powers(0, kMostBase - 1 - b) * kEndings;
  return each;
}
constexpr auto kAfterBaseSymbol = after_base_symbols();

// The names that go on from an extension of e symbols by one more.
constexpr std::array<std::uint64_t, kMostExtension + 1> after_extension_symbols() {
  std::array<std::uint64_t, kMostExtension + 1> each{};
  for (std::size_t e = 0; e < kMostExtension; ++e) each[e] = powers(0, kMostExtension - 1 - e);
  return each;
}
constexpr auto kAfterExtensionSymbol = after_extension_symbols();

static_assert(powers(1, kMostBase) * kEndings < (std::uint64_t{1} << 63),
              "every rank fits in 63 bits");

// Each byte's place in kNameSymbols, a letter of either case as a
// capital; -1 for any other byte.
constexpr std::array<std::int8_t, 256> symbol_indexes() {
  std::array<std::int8_t, 256> index{};
  index.fill(-1);
  std::int8_t place = 0;
  for (const char symbol : kNameSymbols) {
    const auto c = static_cast<unsigned char>(symbol);
    index[c] = place;
    if (c >= 'A' && c <= 'Z') index[c - 'A' + 'a'] = place;
    ++place;
  }
  return index;
}
constexpr auto kSymbolIndex = symbol_indexes();

// Set in what a byte adds to a rank (kBaseAdds, kExtensionAdds) when no
// DOS name holds the byte; every rank is below it.
constexpr std::uint64_t kNoName = std::uint64_t{1} << 63;

// What each byte adds to the rank at each of `Places` places: kNoName
// for a byte no DOS name holds, else `add(place, its place among the
// symbols)`.
template <std::size_t Places, typename Add>
constexpr std::array<std::array<std::uint64_t, 256>, Places> adds_of(Add add) {
  std::array<std::array<std::uint64_t, 256>, Places> adds{};
  for (std::size_t p = 0; p < Places; ++p) {
    for (std::size_t c = 0; c < 256; ++c) {
      const std::int8_t index = kSymbolIndex[c];
      adds[p][c] = index < 0 ? kNoName : add(p, static_cast<std::uint64_t>(index));
    }
  }
  return adds;
}

// At each place of the base: its place among the symbols times the names
// that go on from the base before it by one symbol; past the first place,
// one more for the base before it, a name itself, and, for a symbol after
// the full stop, the names that go on from that base by a full stop.
constexpr auto kBaseAdds = adds_of<kMostBase>([](std::size_t b, std::uint64_t i) {
  return i * kAfterBaseSymbol[b] + (b > 0 ? 1 + (i >= kBelowFullStop ? kAfterFullStop : 0) : 0);
});

// At each place of the extension.
constexpr auto kExtensionAdds = adds_of<kMostExtension>(
    [](std::size_t e, std::uint64_t i) { return i * kAfterExtensionSymbol[e] + (e > 0 ? 1 : 0); });

}  // namespace

std::uint64_t dos_name_rank_or_none(std::string_view name) {
  // The names before it: at each character, the characters before it when
  // they are a name themselves, and every name that goes on from them by a
  // smaller character; each byte's share taken from a table.
  std::uint64_t rank = 0;
  std::uint64_t seen = 0;  // kNoName once a byte no name holds is met
  std::size_t b = 0;
  for (; b < name.size() && name[b] != '.'; ++b) {
    if (b == kMostBase) return kNoRank;
    const std::uint64_t add = kBaseAdds[b][static_cast<unsigned char>(name[b])];
    seen |= add;
    rank += add;
  }
  if (b == 0) return kNoRank;
  if (b < name.size()) {
    const std::string_view extension = name.substr(b + 1);
    if (extension.empty() || extension.size() > kMostExtension) return kNoRank;
    rank += 1 + kBelowFullStop * kAfterBaseSymbol[b];
    for (std::size_t e = 0; e < extension.size(); ++e) {
      const std::uint64_t add = kExtensionAdds[e][static_cast<unsigned char>(extension[e])];
      seen |= add;
      rank += add;
    }
  }
  if ((seen & kNoName) != 0) return kNoRank;
  return rank;
}

std::string dos_name_of_rank(std::uint64_t rank) {
  // Each character in turn: the first whose names reach past what is left
  // of the rank.
  std::string name;
  bool full_stop = false;
  for (std::size_t b = 0; b < kMostBase && !full_stop; ++b) {
    if (b > 0) {
      if (rank == 0) return name;
      --rank;
    }
    const std::uint64_t each = kAfterBaseSymbol[b];
    const std::uint64_t stop = b > 0 ? kAfterFullStop : 0;
    if (rank >= kBelowFullStop * each && rank - kBelowFullStop * each < stop) {
      rank -= kBelowFullStop * each;
      full_stop = true;
      continue;
    }
    if (rank >= kBelowFullStop * each) rank -= stop;
    name += kNameSymbols[rank / each];
    rank %= each;
  }
  if (!full_stop) {
    // Eight symbols, which only a full stop may follow.
    if (rank == 0) return name;
    --rank;
  }
  // What is left of the rank is the extension's.
  name += '.';
  for (std::size_t e = 0; e < kMostExtension; ++e) {
    if (e > 0) {
      if (rank == 0) break;
      --rank;
    }
    const std::uint64_t each = kAfterExtensionSymbol[e];
    name += kNameSymbols[rank / each];
    rank %= each;
  }
  return name;
}

}  // namespace quilldex
