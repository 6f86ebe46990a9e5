#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/file.h"

namespace quilldex {

// The FILE_ID.DIZ a ZIP archive carries: the description its author gave
// it, which boards show for an upload described by no one else.
//
// An archive is whatever an uploader sent, so nothing it says is taken on
// trust: it is known as a ZIP by its end record, whatever its name; of it
// are read its last 64 KiB, its central directory (at most 1 MiB), the
// member's local header and the member itself (a FILE_ID.DIZ holds a few
// lines: at most 64 KiB of it, inflated from at most 128 KiB), five reads
// in all. A member that is encrypted, packed by another method than
// storing or deflating, longer than it may be, or whose checksum is
// wrong, and an archive whose records point past their bounds or at each
// other, give nothing.

/// The most bytes of a FILE_ID.DIZ that are read.
inline constexpr std::int64_t kMostDiz = std::int64_t{64} * 1024;

/// The text of the FILE_ID.DIZ (any case) at the root of the ZIP archive
/// `archive`, the first such member of its central directory; nothing when
/// the file is no ZIP archive or holds none that can be read whole.
std::optional<std::string> file_id_diz(File& archive);

}  // namespace quilldex
