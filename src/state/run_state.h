#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dates.h"
#include "dos/names.h"
#include "host/host.h"
#include "text/dos_text.h"
#include "text/line.h"

namespace quilldex {

// The messages more than one part of the run prints.

/// Printed when the user stops a run before it has committed.
inline constexpr std::string_view kInterruptedMessage = "Run interrupted.\n";
inline constexpr std::string_view kTempWriteError = "Error writing to temporary FILES.BBS.\n";
inline constexpr std::string_view kListingWriteError = "Error writing to FILES.BBS.\n";
inline constexpr std::string_view kListingReadError = "Error reading FILES.BBS.\n";
inline constexpr std::string_view kFmsWriteError = "Error writing to FMS directory.\n";
inline constexpr std::string_view kDirWriteError = "Error writing to DIR directory.\n";
/// As for a temporary listing that cannot be made: the journal could not be.
inline constexpr std::string_view kNoJournal = "File not found: temporary FILES.BBS.\n";
/// Lines another program appended during the commit were more than a run
/// takes along.
inline constexpr std::string_view kListingKeptGrowing =
    "FILES.BBS kept growing while it was written; nothing was changed.\n";

/// A directory file the run appends to, with its records as they are
/// gathered: they reach the file itself only at the commit. -FMS and -DIR
/// naming one file share one.
struct DirectoryStream {
  std::string path;                     // as the operator named it
  std::unique_ptr<Folder> folder;       // the folder that holds it
  std::string name;                     // its name there
  std::unique_ptr<File> target;         // the directory file itself
  std::unique_ptr<TextWriter> records;  // this run's records, gathered in a spool
  std::unique_ptr<File> journal;        // its journal and lock, while the run holds it
  FileId identity;
  bool fms = false;          // named by -FMS (its failures print the FMS message)
  bool held_for_us = false;  // its own lock, taken as a courtesy to boards, is held
};

struct DirectoryFile {
  std::shared_ptr<DirectoryStream> stream;

  [[nodiscard]] bool is_open() const { return stream != nullptr && stream->target != nullptr; }
};

/// With -EXTENDED, an entry whose file is present waits for the lines that
/// go on describing it before its records are written.
struct PendingEntry {
  bool waiting = false;
  std::string name;
  std::string description;
  FileStatus status;
  std::optional<std::string> diz;     // the FILE_ID.DIZ of an undescribed entry, under -ID
  std::vector<std::string> extended;  // its continuation lines' texts
  bool continued = false;             // continuation lines followed it
};

/// Where the last listing entry read lies in FILES.BBS, and how long the
/// new listing was before it: without -KEEP its mark goes where its text
/// ends, and a line still being written that goes on with it holds it
/// back, FILES.BBS from its line on left for the next run.
struct EntryPlace {
  std::int64_t line = 0;      // where its line begins, its Ctrl-Z bytes included
  std::int64_t text_end = 0;  // where its text ends: its mark goes there
  bool ended = false;         // a line end follows its text
  std::int64_t copied = 0;    // the new listing's length before its line
};

/// Under -NODUPES, what the run knows of the names already recorded: the
/// names the listing's new entries carry, sorted, and of each whether a
/// directory file of the run records it, or the run itself has since;
/// and, sorted, the names the run recorded that were not among them (an
/// entry appended to FILES.BBS while the run read it).
struct RecordedNames {
  std::vector<NameKey> wanted;
  std::vector<bool> recorded;
  std::vector<NameKey> more;
  std::vector<std::uint64_t> filter;  // a bit set for each wanted name's hash
};

/// Everything one run knows: its host and console, the settings the
/// options made, the open streams, the line buffer and the run's counts.
struct RunState {
  RunState(Host& host_in, Console& console_in);

  Host& host;
  Console& console;

  std::unique_ptr<Folder> area;              // the area's folder, opened once
  std::unique_ptr<TextReader> listing;       // FILES.BBS, open for reading
  std::unique_ptr<File> area_journal;        // FILES.BBS.QDL, the area's lock, held for the run
  std::unique_ptr<TextWriter> temp_listing;  // the new listing, with -KEEP
  std::unique_ptr<TextWriter> marked_copy;   // without -KEEP, FILES.BBS with this run's marks
  std::int64_t marked_upto = 0;              // the bytes of FILES.BBS the marked copy holds
  std::vector<EntryPlace> marks_waiting;     // recorded entries past it, marked a block at a time
  DirectoryFile fms_dir;                     // the FMS directory file
  DirectoryFile dir_file;                    // the plain DIR directory file
  int description_width = 0;                 // FMS description field; descriptions hold one less
  std::string area_dir;                      // the -AREA argument as typed
  bool use_current_date = false;             // -CURRENT
  bool delete_missing = false;               // -MISSING
  bool keep_following = true;                // follow lines go to the new listing
  bool test_run = false;                     // -TEST: nothing is changed
  bool descriptions_from_archives = false;   // -ID
  bool extended_descriptions = false;        // -EXTENDED
  bool skip_duplicates = false;              // -NODUPES
  bool record_unlisted = false;              // -UNLISTED
  std::string listing_path;                  // FILES.BBS, joined to the area
  std::string listing_name;                  // its name in the area
  std::string category;                      // FMS category code, upper case
  std::int64_t now = 0;                      // the time -CURRENT was read
  RecordDate current_date;                   // the local date of `now`, once worked out
  std::int64_t current_date_of = 0;          // the `now` it is the date of
  bool current_date_known = false;

  Line line;                       // the line buffer
  std::string entry_name;          // the current entry's name,
  std::string description;         // its description,
  std::string entry_path;          // and the path of its file
  PendingEntry pending;            // an entry waiting for its continuation lines
  RecordedNames recorded_names;    // under -NODUPES
  EntryPlace entry_place;          // the last entry read
  std::string record;              // the record being written
  std::int64_t listing_read = 0;   // bytes of FILES.BBS the scan dealt with
  std::vector<FileId> waited_for;  // the files whose own lock this run has waited for
  int courtesy_waited = 0;         // and how long, in all, in milliseconds
  int run_status = 0;              // -1 once a new entry's file was missing
  std::int64_t files_added = 0;    // new entries recorded

  void print(std::string_view text);
};

}  // namespace quilldex
