#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dates.h"
#include "host/host.h"
#include "state/run_state.h"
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

/// Appends one extended description line of an FMS file, line end
/// included: two blanks, the text (at most W + 31 characters of it), blanks
/// up to column W + 35 and a dot in column W + 36, where a record has its
/// category. The board tells it from a record by its blank first column.
void append_fms_extended_line(std::string& out, std::string_view text, int width);
/// Appends one continuation line of a DIR file, line end included: 31
/// blanks, `|` and a blank, then the text (at most W - 1 characters), so
/// that it lines up with the record's description in column 34.
void append_dir_continuation_line(std::string& out, std::string_view text, int width);

/// Appends an entry's FMS record and then its DIR record to the files that
/// are open, with its `extended` lines: in the FMS file before the record,
/// the last first, as the board reads the file from its end; in the DIR file
/// after it, in order. On a failed write prints the file's message and
/// returns false.
bool write_directory_records(RunState& state, std::string_view name, std::string_view description,
                             const FileStatus& status,
                             const std::vector<std::string>& extended = {});

}  // namespace quilldex
