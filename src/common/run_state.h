#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/line.h"
#include "platform/dos_text.h"
#include "platform/host.h"

namespace quilldex {

/// Printed when the user stops a run before it has committed.
inline constexpr std::string_view kInterruptedMessage = "Run interrupted.\n";

/// A directory file open for appending, with what the run needs to put it
/// back as it was. -FMS and -DIR naming one file share one.
struct DirectoryStream {
  std::unique_ptr<TextWriter> writer;
  FileId identity;
  std::int64_t size_at_open = 0;
  std::int64_t text_end = 0;         // where the records go: before the trailing Ctrl-Z bytes
  std::int64_t trailing_ctrl_z = 0;  // Ctrl-Z bytes that ended the file at open
  bool needs_line_end = false;       // the last line lacked its CR LF
  std::int64_t first_written = 0;    // bytes of the first record written at text_end
  bool started = false;              // the first record has been handed over
  bool sealed = false;               // a Ctrl-Z stands after the last record again
  std::string line;                  // the record being handed over, CR LF and all
};

struct DirectoryFile {
  std::shared_ptr<DirectoryStream> stream;

  [[nodiscard]] bool is_open() const { return stream != nullptr && stream->writer != nullptr; }
};

/// Everything one run knows: its host and console, the settings the
/// options made, the open streams, the line buffer and the run's counts.
struct RunState {
  RunState(Host& host_in, Console& console_in) : host(host_in), console(console_in) {
    line.head.reserve(Line::kHeadLimit);
  }

  Host& host;
  Console& console;

  std::unique_ptr<TextReader> listing;       // FILES.BBS, open for reading
  std::unique_ptr<TextWriter> temp_listing;  // the new listing, with -KEEP
  DirectoryFile fms_dir;                     // the FMS directory file
  DirectoryFile dir_file;                    // the plain DIR directory file
  int description_width = 0;                 // FMS description field; descriptions hold one less
  std::string area_dir;                      // the -AREA argument as typed
  bool use_current_date = false;             // -CURRENT
  bool delete_missing = false;               // -MISSING
  bool keep_following = true;                // follow lines go to the new listing
  std::string listing_path;                  // FILES.BBS, joined to the area
  std::string category;                      // FMS category code, upper case
  std::int64_t now = 0;                      // the time -CURRENT was read

  Line line;                     // the line buffer
  std::string entry_name;        // the current entry's name,
  std::string description;       // its description,
  std::string entry_path;        // and the path of its file
  std::string lookup_path;       // that path with the name as DOS finds it
  std::string record;            // the record being written
  int run_status = 0;            // -1 once a new entry's file was missing
  std::int64_t files_added = 0;  // new entries recorded

  void print(std::string_view text) { console.print(text); }
};

}  // namespace quilldex
