#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dos/dates.h"
#include "host/host.h"
#include "text/dos_text.h"
#include "text/line.h"

namespace quilldex {

/// Printed when the user stops a run before it has committed.
inline constexpr std::string_view kInterruptedMessage = "Run interrupted.\n";

/// A directory file that the run appends to, with its records as they are
/// gathered: they reach the file itself only at the commit. -FMS and -DIR
/// naming one file share one.
struct DirectoryStream {
  Host* host = nullptr;
  std::string path;                     // as the host names it from anywhere
  std::unique_ptr<File> target;         // the directory file itself
  std::unique_ptr<TextWriter> records;  // this run's records, gathered in a spool
  FileId identity;
  std::int64_t text_end = 0;         // where the records go: before the trailing Ctrl-Z bytes
  std::int64_t trailing_ctrl_z = 0;  // Ctrl-Z bytes that ended the file
  bool needs_line_end = false;       // the last line lacked its CR LF
  bool prepared = false;             // its intent is in the journal
  bool written = false;              // its records went into the file
  std::string head;                  // the first bytes of the records
  std::string line;                  // the record being handed over, CR LF and all
};

struct DirectoryFile {
  std::shared_ptr<DirectoryStream> stream;

  [[nodiscard]] bool is_open() const { return stream != nullptr && stream->target != nullptr; }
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
  std::unique_ptr<File> journal;             // the run's journal, made at its commit
  bool journal_made = false;                 // this run's journal is in the area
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
  RecordDate current_date;                   // the local date of `now`, once worked out
  std::int64_t current_date_of = 0;          // the `now` it is the date of
  bool current_date_known = false;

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
