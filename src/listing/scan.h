#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state/run_state.h"

namespace quilldex {

/// True for the bytes that begin a listing entry: ! to +, 0 to 9, @ and
/// A to Z, and the underscore. Every other line is a follow line.
bool is_entry_start(unsigned char byte);

/// The entry's file name: from the line's start to the first space, tab or
/// the line end, at most 13 characters.
void take_entry_name(std::string& name, std::string_view line);

/// The entry's description: from the fourteenth character, leading spaces
/// skipped, at most `width` - 1 characters.
void take_description(std::string& description, std::string_view line, int width);

/// Under -ID and -EXTENDED, an undescribed entry's description, from its
/// FILE_ID.DIZ's first line with text, and its extended lines, from the
/// lines after that, appended to `extended`.
void describe_from_diz(RunState& state, std::string_view diz, std::string& description,
                       std::vector<std::string>& extended);

/// True when an entry was processed by an earlier run: ENTRY_MARK stands
/// just before its line end.
bool is_processed(const Line& line);

/// How long ago FILES.BBS must have last been written for its last line,
/// when it has no line end, to be taken as whole: one written to more
/// recently may be one another program is still writing.
inline constexpr std::int64_t kLineSettleSeconds = 10;

/// True when FILES.BBS was written to within kLineSettleSeconds.
bool line_still_being_written(RunState& state);

/// Reads FILES.BBS to its end, and once more what was appended meanwhile:
/// copies every line by the copy rule, checks and marks each new entry,
/// writes its records and counts it, reports each missing file. False after
/// a failure, whose message it has printed.
bool scan_listing(RunState& state);

}  // namespace quilldex
