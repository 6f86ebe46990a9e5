#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state/run_state.h"

namespace quilldex {

enum class UsageReason {
  InvalidArgument = 1,
  FileNotFound = 2,
  BadFmsWidth = 3,
  AreaMissing = 4,
};

/// The usage text, as printed after an invalid argument or a missing -AREA.
extern const std::string_view kUsageText;
/// The options beyond the usage text's, which --help shows after it.
extern const std::string_view kMoreOptionsText;

/// Walks the arguments (entry 0 is the program's name) and carries out each
/// option as it is met: opens the files it names, prints their lines and
/// fills the RunState. Returns 0 when the run may go on, and 1 after the
/// first argument it cannot accept, whose message it has printed.
int parse_options(RunState& state, const std::vector<std::string>& args);

/// Refuses a listing over 1 GiB, or one with holes (an uploader's sparse
/// file that costs no disk but reads as gigabytes of zeros), before
/// anything of it is read, and after what an interrupted run left is
/// finished: a run cut within its listing's growth leaves allocated space
/// never written, which reads as a hole until the recovery writes it or
/// cuts it off. Returns false after the message.
bool listing_within_bounds(RunState& state);

/// Prints the message for `reason`, and for an invalid argument or a
/// missing -AREA the usage text after it. `text` is the argument or path.
void show_usage(RunState& state, UsageReason reason, std::string_view text);

}  // namespace quilldex
