#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quilldex {

// The rules of DOS itself, which need no host: how a text file ends and
// which names a DOS directory can hold. The hosts and the run share them.

/// Ctrl-Z: a DOS text file ends at its first one, and most DOS editors
/// and boards leave one after the last line.
inline constexpr char kCtrlZ = 0x1A;

/// The name under which DOS finds the file `name` in a directory, or
/// nothing when DOS cannot hold such a name (more than one dot, nothing
/// before the dot, a byte no DOS name may contain), so that no host finds
/// a file for it. A dot with nothing after it means "no extension":
/// TRAIL. names TRAIL.
std::optional<std::string_view> dos_file_name(std::string_view name);

/// A file name as DOS compares two names, whatever their case: the name
/// DOS finds it under (dos_file_name), its letters upper-cased, padded
/// with zeros to the 13 characters an entry name holds at most.
using NameKey = std::array<char, 13>;

/// The name a key holds, without the zeros that pad it.
inline std::string_view name_text(const NameKey& key) {
  std::size_t n = 0;
  while (n < key.size() && key[n] != '\0') ++n;
  return {key.data(), n};
}

/// The key of `name`; nothing for a name DOS cannot hold or one longer
/// than 13 characters.
std::optional<NameKey> name_key(std::string_view name);

/// True for a name as DOS itself would make one: one to eight of the
/// characters a DOS name may hold (letters, digits and
/// ! # $ % & ' ( ) - @ ^ _ ` { } ~), and optionally a full stop and one to
/// three more.
bool is_dos_file_name(std::string_view name);

/// What dos_name_rank gives, kNoRank for nothing: out of line, a plain
/// number is handed back in a register, where an optional one would go
/// through memory, at a cost a program ranking millions of names notices.
inline constexpr std::uint64_t kNoRank = ~std::uint64_t{0};
std::uint64_t dos_name_rank_or_none(std::string_view name);

/// The place of a name DOS itself could make (is_dos_file_name), its
/// letters upper-cased, among all such names in the order of their bytes:
/// a number below 2^63 for each one and one name for each number, so that
/// eight bytes hold the name and compare as its text does. Nothing for any
/// other name.
inline std::optional<std::uint64_t> dos_name_rank(std::string_view name) {
  const std::uint64_t rank = dos_name_rank_or_none(name);
  if (rank == kNoRank) return std::nullopt;
  return rank;
}

/// The name, in capitals, whose place dos_name_rank gives as `rank`.
std::string dos_name_of_rank(std::uint64_t rank);

}  // namespace quilldex
