#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quilldex {

/// The most extended description lines one entry's records carry.
inline constexpr std::size_t kMostExtendedLines = 10;

/// A FILES.BBS line that goes on describing the entry above it: one that
/// begins with a blank, a tab or `|`. Its text is what follows the blanks
/// and tabs that begin it, one `|` or `+` marker and one blank after that;
/// a CR, LF, NUL or Ctrl-Z becomes a blank, as in a description, and the
/// blanks that end it go. Nothing for a line of any other shape; an empty
/// text for one that says nothing.
std::optional<std::string> continuation_text(std::string_view line);

}  // namespace quilldex
