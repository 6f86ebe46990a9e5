#pragma once

#include <optional>
#include <string_view>

#include "commit/commit.h"
#include "directory/recorded_names.h"
#include "state/run_state.h"

namespace quilldex {

// -NODUPES: a new entry whose name a directory file of the run already
// records, or the run recorded before, is skipped. The directory files
// are read under the run's lock of them, held from before the scan to the
// end of the commit, so that two runs recording one name at once record
// it once; and read a block at a time, so that their size costs no memory:
// only the names the listing's new entries carry are kept, with whether
// each is recorded.

/// How many of the listing's names are kept: more are looked up, each when
/// it is met, by reading the directory files again.
inline constexpr std::size_t kMostKeptNames = 400000;

/// Before the scan: gathers the names of the listing's new entries and
/// reads the directory files for them. False after a failure, whose
/// message it has printed.
bool learn_recorded_names(RunState& state);

/// Whether a directory file or the run records `name` already; nothing
/// after a failure, whose message it has printed.
std::optional<bool> already_recorded(RunState& state, std::string_view name);

/// Prints the message of a failure to read the directory file `d`.
void print_read_error(RunState& state, const DirectoryStream& d);

/// Hands every name the run's directory files record to `take`, a callable
/// taking a std::string_view, each file read from its start a block at a
/// time. False after a read error, whose message it has printed.
template <typename Take>
bool read_recorded(RunState& state, Take&& take) {
  for (DirectoryStream* d : directory_streams(state)) {
    if (!read_recorded_names(*d->target, d->fms, take)) {
      print_read_error(state, *d);
      return false;
    }
  }
  return true;
}

/// Notes that the run has recorded `name`.
void note_recorded(RunState& state, std::string_view name);

}  // namespace quilldex
