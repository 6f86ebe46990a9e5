#include "program/run.h"

#include "cli/options.h"
#include "commit/commit.h"
#include "listing/duplicates.h"
#include "listing/rewrite.h"
#include "listing/scan.h"
#include "listing/unlisted.h"
#include "state/run_state.h"

namespace quilldex {

namespace {

int run_once(RunState& state, const std::vector<std::string>& args) {
  state.print("Quilldex by Tamblewick.\n");
  if (parse_options(state, args) != 0) return abandon_run(state);
  // Whatever a run before this one left half done is finished first,
  // under the area's lock, before the listing is bounded and read: a run
  // cut within the listing's growth leaves space that reads as holes.
  if (take_area(state) != 0 || recover_interrupted_run(state) != 0 ||
      !listing_within_bounds(state)) {
    return abandon_run(state);
  }
  // What the board records already is read under the lock of the files
  // that record it, held until the run's own records are in.
  // -UNLISTED reads them too, for the files no entry names.
  if ((state.skip_duplicates || state.record_unlisted) && hold_directory_files(state) != 0) {
    return abandon_run(state);
  }
  if (state.skip_duplicates && !learn_recorded_names(state)) return abandon_run(state);
  state.run_status = 0;
  state.files_added = 0;
  if (!scan_listing(state)) return abandon_run(state);
  if (state.record_unlisted && !record_unlisted(state)) return abandon_run(state);
  return finish_listing(state);
}

}  // namespace

int run_quilldex(Host& host, Console& console, const std::vector<std::string>& args) {
  // Asked for as whole first words, before any option is read.
  if (args.size() > 1 && args[1] == "--version") {
    console.print("quilldex " QUILLDEX_VERSION "\n");
    return 0;
  }
  // The habits of DOS and Unix users, alone on the line, ask for it too.
  const bool asks_help =
      args.size() == 2 && (args[1] == "/?" || args[1] == "-?" || args[1] == "-h");
  if ((args.size() > 1 && args[1] == "--help") || asks_help) {
    console.print(std::string(kUsageText) + std::string(kMoreOptionsText));
    return 0;
  }
  RunState state(host, console);
  const int status = run_once(state, args);
  if (state.test_run) state.print("Test run: no file changed.\n");
  return status;
}

}  // namespace quilldex
