#pragma once

#include <string>
#include <string_view>

namespace quilldex {

/// The description a FILE_ID.DIZ gives: its lines in order, each without
/// its line end and trailing blanks, joined by one space; tabs become
/// spaces, other control bytes are left out, CP437 bytes stay as they are.
/// Blank lines add nothing, and the blanks that begin the text go, as
/// those before a description in FILES.BBS do.
std::string description_from_diz(std::string_view diz);

}  // namespace quilldex
