#include "directory/records.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "directory/directory_file.h"
#include "dos/names.h"

namespace quilldex {

namespace {

// The fixed fields of an FMS record: name 13, size 8, two blanks, date 8,
// two blanks, category 3 and the line end.
constexpr int kFixedRecordLength = 37;
constexpr std::size_t kProbeLimit = 127;

void append_padded(std::string& out, std::string_view text, std::size_t width) {
  out.append(text);
  if (text.size() < width) out.append(width - text.size(), ' ');
}

// The eight characters of a record's size column, into `out`. Eight
// columns hold up to 99,999,999 bytes; a larger size is shown in larger
// units, rounded up, with the unit's letter in the eighth column: the
// number never needs more columns than it has.
void put_size(char* out, std::int64_t size) {
  if (size < 0) size = 0;
  char unit = 0;
  std::int64_t value = size;
  if (size >= 100000000) {
    static constexpr std::array<char, 5> kUnits{'K', 'M', 'G', 'T', 'P'};
    std::int64_t divisor = 1;
    for (char u : kUnits) {
      divisor *= 1024;
      value = size / divisor + (size % divisor != 0 ? 1 : 0);
      unit = u;
      if (value < 10000000) break;
    }
  }
  std::array<char, 24> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  const auto length = static_cast<std::size_t>(result.ptr - digits.data());
  const std::size_t width = unit != 0 ? 7 : 8;
  std::fill(out, out + (width - length), ' ');
  std::copy(digits.data(), digits.data() + length, out + (width - length));
  if (unit != 0) out[7] = unit;
}

// Columns 1 to 33, the same in both records: name, size, date and the
// blanks around it, built in one piece.
void append_record_start(std::string& out, std::string_view name, std::int64_t size,
                         const RecordDate& date) {
  std::array<char, 33> start{};
  start.fill(' ');
  name.copy(start.data(), std::min<std::size_t>(name.size(), 13));
  put_size(start.data() + 13, size);
  char* d = start.data() + 23;
  const int parts[3] = {date.month, date.day, date.years};
  for (int part : parts) {
    *d++ = static_cast<char>('0' + part / 10 % 10);
    *d++ = static_cast<char>('0' + part % 10);
    *d++ = '-';
  }
  start[31] = ' ';
  out.append(start.data(), start.size());
}

// Columns 1 to 33 come before the description in both records.
constexpr std::size_t kDescriptionStart = 33;

// A description's bytes that would change how a record is read become
// blanks, so the record keeps its width: a CR or LF would make two lines
// of it, a zero byte end it for a C program, a Ctrl-Z end the whole file
// for a DOS one. ANSI colour codes and CP437 graphics stay.
void blank_record_breakers(std::string& record, std::size_t description_size) {
  const std::size_t end = std::min(record.size(), kDescriptionStart + description_size);
  for (std::size_t i = kDescriptionStart; i < end; ++i) {
    // All four lie at or below Ctrl-Z: one comparison passes every other byte.
    const char c = record[i];
    if (static_cast<unsigned char>(c) <= static_cast<unsigned char>(kCtrlZ) &&
        (c == '\r' || c == '\n' || c == '\0' || c == kCtrlZ)) {
      record[i] = ' ';
    }
  }
}

bool write_record(RunState& state, DirectoryFile& file, std::size_t description_size,
                  std::string_view message) {
  blank_record_breakers(state.record, description_size);
  if (append_record(state, file, state.record)) return true;
  state.print(message);
  return false;
}

// A line of text that is no record (its bytes are already blank where a
// record's would be made so).
bool write_line(RunState& state, DirectoryFile& file, std::string_view message) {
  if (append_record(state, file, state.record)) return true;
  state.print(message);
  return false;
}

}  // namespace

std::optional<int> probe_fms_width(File& fms_file) {
  // The first line is read as DOS text, at most 127 characters of it: a
  // CR LF or a lone LF ends it and counts as one character, a Ctrl-Z ends
  // the text. A few bytes more than that are all it takes.
  std::array<char, 2 * kProbeLimit> head{};
  std::size_t size = 0;
  while (size < head.size()) {
    const std::int64_t got = fms_file.read(head.data() + size, head.size() - size);
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  std::size_t length = 0;
  for (std::size_t i = 0; i < size && length < kProbeLimit; ++i) {
    if (head[i] == kCtrlZ) break;
    ++length;
    if (head[i] == '\n' || (head[i] == '\r' && i + 1 < size && head[i + 1] == '\n')) break;
  }
  return static_cast<int>(length) - kFixedRecordLength;
}

void apply_dir_default_width(RunState& state) {
  if (state.dir_file.is_open() && state.description_width < 40) state.description_width = 46;
}

RecordDate choose_record_date(RunState& state, std::int64_t mtime) {
  if (!state.use_current_date) return utc_record_date(mtime);
  // `now` does not change during the scan, so neither does its date: it is
  // worked out for the first record and kept.
  if (state.current_date_of != state.now || !state.current_date_known) {
    const auto local = state.host.local_date(state.now);
    state.current_date = local ? record_date_of(*local) : RecordDate{};
    state.current_date_of = state.now;
    state.current_date_known = true;
  }
  return state.current_date;
}

std::string format_size(std::int64_t size) {
  std::string out(8, ' ');
  put_size(out.data(), size);
  return out;
}

void append_fms_record(std::string& out, std::string_view name, std::int64_t size,
                       const RecordDate& date, std::string_view description, int width,
                       std::string_view category) {
  append_record_start(out, name, size, date);
  append_padded(out, description, static_cast<std::size_t>(std::max(width, 0)));
  append_padded(out, category, 3);
  out.push_back('\n');
}

void append_dir_record(std::string& out, std::string_view name, std::int64_t size,
                       const RecordDate& date, std::string_view description) {
  append_record_start(out, name, size, date);
  out.append(description);
  out.push_back('\n');
}

std::string format_fms_record(std::string_view name, std::int64_t size, const RecordDate& date,
                              std::string_view description, int width, std::string_view category) {
  std::string out;
  append_fms_record(out, name, size, date, description, width, category);
  return out;
}

std::string format_dir_record(std::string_view name, std::int64_t size, const RecordDate& date,
                              std::string_view description) {
  std::string out;
  append_dir_record(out, name, size, date, description);
  return out;
}

void append_fms_extended_line(std::string& out, std::string_view text, int width) {
  const auto columns = static_cast<std::size_t>(std::max(width, 0));
  out.append("  ");
  append_padded(out, text.substr(0, columns + 31), columns + 31);
  out.append("  .\n");
}

void append_dir_continuation_line(std::string& out, std::string_view text, int width) {
  out.append(31, ' ');
  out.append("| ");
  out.append(text.substr(0, static_cast<std::size_t>(std::max(width - 1, 0))));
  out.push_back('\n');
}

bool write_directory_records(RunState& state, std::string_view name, std::string_view description,
                             const FileStatus& status, const std::vector<std::string>& extended) {
  if (!state.fms_dir.is_open() && !state.dir_file.is_open()) return true;
  const RecordDate date = choose_record_date(state, status.mtime);
  if (state.fms_dir.is_open()) {
    for (auto line = extended.rbegin(); line != extended.rend(); ++line) {
      state.record.clear();
      append_fms_extended_line(state.record, *line, state.description_width);
      if (!write_line(state, state.fms_dir, kFmsWriteError)) return false;
    }
    state.record.clear();
    append_fms_record(state.record, name, status.size, date, description, state.description_width,
                      state.category);
    if (!write_record(state, state.fms_dir, description.size(), kFmsWriteError)) return false;
  }
  if (state.dir_file.is_open()) {
    state.record.clear();
    append_dir_record(state.record, name, status.size, date, description);
    if (!write_record(state, state.dir_file, description.size(), kDirWriteError)) return false;
    for (const std::string& line : extended) {
      state.record.clear();
      append_dir_continuation_line(state.record, line, state.description_width);
      if (!write_line(state, state.dir_file, kDirWriteError)) return false;
    }
  }
  return true;
}

}  // namespace quilldex
