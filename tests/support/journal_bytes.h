#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace quilldex::testing {

/// Whether the bytes of a journal file (a .QDL file) still hold a run's
/// plan: a slot names a body that begins as a journal's version does. A
/// journal a run emptied either has no bytes or had its version's first
/// sector made zeros; one torn past reading still counts as holding one,
/// so that a test which expects nothing waiting catches it.
inline bool journal_holds_plan(std::string_view bytes) {
  constexpr std::size_t kSlot = 512;
  for (std::size_t slot = 0; slot < 2; ++slot) {
    const std::size_t at = slot * kSlot;
    if (bytes.size() < at + 32 || bytes.substr(at, 8) != "QDXSLOT2") continue;
    std::uint64_t body = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      body |= std::uint64_t{static_cast<unsigned char>(bytes[at + 16 + i])} << (8 * i);
    }
    if (body > bytes.size() || bytes.size() - body < 8) continue;
    const std::string_view magic = bytes.substr(body, 8);
    if (magic == "QDXAREA2" || magic == "QDXDIRJ2") return true;
  }
  return false;
}

/// The names of the journal files among `files` that still hold a plan,
/// each on a line of its own: none when no plan waits.
inline std::string journals_holding_plans(const std::map<std::string, std::string>& files) {
  std::string names;
  for (const auto& [name, bytes] : files) {
    if (name.ends_with(".QDL") && journal_holds_plan(bytes)) names += name + "\n";
  }
  return names;
}

/// `files` without the journal files that hold no plan: a run leaves its
/// journals for good, emptied, with what bytes the emptying left.
inline std::map<std::string, std::string> settled(std::map<std::string, std::string> files) {
  std::erase_if(files, [](const auto& file) {
    return file.first.ends_with(".QDL") && !journal_holds_plan(file.second);
  });
  return files;
}

}  // namespace quilldex::testing
