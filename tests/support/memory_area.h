#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/memory_host.h"
#include "program_support.h"

// An upload area on a memory host as a table of cases gives it, and one
// run of the program over it into both its directory files.
namespace quilldex::testing {

/// A file of an area: one byte, dated 1991-03-07, unless given.
struct AreaFile {
  std::string name;
  std::int64_t mtime = 668355600;
  std::string bytes = "x";
};

/// The area AREA before a run: its FMS file AREA\FMS.DIR, its DIR file
/// AREA\DIR.TXT, its FILES.BBS and its files, every one dated as an
/// AreaFile is by default unless given.
struct MemoryArea {
  std::string fms;      // the FMS file, its first line included
  std::string dir;      // the DIR file
  std::string listing;  // FILES.BBS
  std::vector<AreaFile> files;
};

/// How a run over a MemoryArea went.
struct AreaRun {
  RunResult result;
  std::string fms_added;  // the FMS file beyond the bytes it held before
  std::string dir_added;  // the DIR file beyond the bytes it held before
};

/// Puts `area` on `host`, whose clock then says 1992-03-07, and runs the
/// program with -A AREA -F AREA\FMS.DIR ut -D AREA\DIR.TXT and then
/// `options`.
AreaRun run_on_area(MemoryHost& host, const MemoryArea& area,
                    const std::vector<std::string>& options);

/// The lines of `out` that hold `phrase`, each with its line end.
std::string lines_holding(const std::string& out, std::string_view phrase);

/// The names that begin the lines of `records` (lines ended by CR LF)
/// which begin with neither a blank nor a Ctrl-Z, each followed by '|'.
std::string names_in(const std::string& records);

/// The count a run's output ends with when it recorded `n` files.
std::string files_added(std::size_t n);

}  // namespace quilldex::testing
