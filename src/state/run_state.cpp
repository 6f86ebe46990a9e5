/*
 * Ties a run to its caller's host and console, which must outlive it.
 */
#include "state/run_state.h"

namespace quilldex {

RunState::RunState(Host& host_in, Console& console_in) : host(host_in), console(console_in) {
  line.head.reserve(Line::kHeadLimit);
}

void RunState::print(std::string_view text) { console.print(text); }

}  // namespace quilldex
