/*
 * Passes in-memory bytes through file_id_diz and its text on to description_from_diz, stopping at
 * the first limit broken.
 */
#include "zip_check.h"

#include <string_view>

#include "archive/file_id.h"
#include "dos/diz.h"

namespace quilldex::fuzz {

std::string check_archive(const std::uint8_t* data, std::size_t size) {
  ArchiveBytes archive(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto text = file_id_diz(archive);
  // Tested before the text, so the limit also covers archives that yield nothing.
  if (archive.reads > 5) return "more than five reads";
  if (!text) return {};
  if (static_cast<std::int64_t>(text->size()) > kMostDiz) return "a DIZ longer than a DIZ may be";
  const std::string description = description_from_diz(*text);
  if (description.size() > text->size()) return "a description longer than its DIZ";
  for (const char c : description) {
    // Where char is signed, 0xE9 would be negative and wrongly count as below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return "a control byte in a description";
  }
  return {};
}

}  // namespace quilldex::fuzz
