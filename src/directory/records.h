#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "commit/run_state.h"
#include "dos/dates.h"
#include "host/host.h"
#include "text/dos_text.h"

namespace quilldex {

/// The description width an FMS file's first line sets: its length, line
/// end included, counted to at most 127 characters, less the 37 characters
/// of a record's fixed fields. An empty file gives -37; nothing when the
/// file cannot be read.
std::optional<int> probe_fms_width(File& fms_file);

/// A run with a DIR file and no FMS file cuts descriptions for a width of 46.
void apply_dir_default_width(RunState& state);

/// The date both records of an entry carry: the file's UTC date, or with
/// -CURRENT the local date of the time -CURRENT was read.
RecordDate choose_record_date(RunState& state, std::int64_t mtime);

/// The eight characters of a record's size column.
std::string format_size(std::int64_t size);

/// Appends one FMS record, line end included, to `out`. The name holds at
/// most 13 characters, as an entry name does.
void append_fms_record(std::string& out, std::string_view name, std::int64_t size,
                       const RecordDate& date, std::string_view description, int width,
                       std::string_view category);
/// Appends one DIR record, line end included, to `out`.
void append_dir_record(std::string& out, std::string_view name, std::int64_t size,
                       const RecordDate& date, std::string_view description);

std::string format_fms_record(std::string_view name, std::int64_t size, const RecordDate& date,
                              std::string_view description, int width, std::string_view category);
std::string format_dir_record(std::string_view name, std::int64_t size, const RecordDate& date,
                              std::string_view description);

/// Appends an entry's FMS record and then its DIR record to the files that
/// are open. On a failed write prints the file's message and returns false.
bool write_directory_records(RunState& state, std::string_view name, std::string_view description,
                             const FileStatus& status);

}  // namespace quilldex
