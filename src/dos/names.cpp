#include "dos/names.h"

#include <algorithm>

namespace quilldex {

std::optional<std::string_view> dos_file_name(std::string_view name) {
  // Path separators and the drive colon would name a file elsewhere than
  // in the area; the wildcards and these others are never part of a name.
  constexpr std::string_view kForbidden = "\\/:*?\"<>|";
  if (name.empty()) return std::nullopt;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || kForbidden.find(c) != std::string_view::npos) {
      return std::nullopt;
    }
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

}  // namespace quilldex
