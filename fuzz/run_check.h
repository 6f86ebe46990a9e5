#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quilldex::fuzz {

/// Turns `data` into a run: its first byte chooses the options, its second
/// the FMS width, its third which listed files are present, the rest is
/// FILES.BBS. Runs it on the in-memory host and checks what every run
/// must hold. Returns the first broken rule, or an empty string.
std::string check_run(const std::uint8_t* data, std::size_t size);

}  // namespace quilldex::fuzz
