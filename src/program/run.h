#pragma once

#include <string>
#include <vector>

#include "host/host.h"

namespace quilldex {

/// One whole run of the program on `host`, its messages on `console`:
/// banner, options, scan, finish. Returns the exit status: 0, 1 or 255.
/// A first word of --version or --help prints the version or the usage
/// text instead, with status 0.
int run_quilldex(Host& host, Console& console, const std::vector<std::string>& args);

}  // namespace quilldex
