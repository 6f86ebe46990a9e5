#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quilldex {

/// The lines of a FILE_ID.DIZ that hold text, in order: each without its
/// line end and the blanks that end it; tabs become spaces, other control
/// bytes are left out, CP437 bytes stay as they are. Blank lines are left
/// out; the blanks that begin a line stay, as its layout.
std::vector<std::string> diz_lines(std::string_view diz);

/// The description a FILE_ID.DIZ gives: its lines with text, joined by one
/// space, without the blanks that begin the first, as those before a
/// description in FILES.BBS go.
std::string description_from_diz(std::string_view diz);

}  // namespace quilldex
