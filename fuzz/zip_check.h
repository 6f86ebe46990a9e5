#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quilldex::fuzz {

/// Reads `data` as an archive for its FILE_ID.DIZ and checks what every
/// read must hold: a handful of reads, a text no longer than a DIZ may be,
/// and a description made of it within the same bounds. Returns the first
/// broken rule, or an empty string.
std::string check_archive(const std::uint8_t* data, std::size_t size);

}  // namespace quilldex::fuzz
