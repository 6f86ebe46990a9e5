#include "directory/directory_file.h"

#include <array>

#include "common/dos.h"

namespace quilldex {

namespace {

constexpr std::size_t kTailBlock = 4096;

// Reads backwards from the end over the Ctrl-Z bytes that end the file,
// and notes whether the text before them ends in a line end. False after
// a read error.
bool learn_ending(File& file, DirectoryStream& stream) {
  std::array<char, kTailBlock> block{};
  std::int64_t offset = stream.size_at_open;
  char last_text = '\n';
  while (offset > 0) {
    const std::int64_t want = std::min<std::int64_t>(offset, kTailBlock);
    const std::int64_t got =
        file.read_at(offset - want, block.data(), static_cast<std::size_t>(want));
    if (got != want) return false;
    std::int64_t i = want;
    while (i > 0 && block[static_cast<std::size_t>(i - 1)] == kCtrlZ) --i;
    stream.trailing_ctrl_z += want - i;
    if (i > 0) {
      last_text = block[static_cast<std::size_t>(i - 1)];
      break;
    }
    offset -= want;
  }
  stream.text_end = stream.size_at_open - stream.trailing_ctrl_z;
  // A lone LF ends a line as DOS text is read, so only another byte lacks one.
  stream.needs_line_end = stream.text_end > 0 && last_text != '\n';
  return true;
}

std::shared_ptr<DirectoryStream> already_open(RunState& state, const FileId& id) {
  if (!id.known()) return nullptr;
  for (DirectoryFile* other : {&state.fms_dir, &state.dir_file}) {
    if (other->is_open() && other->stream->identity == id) return other->stream;
  }
  return nullptr;
}

}  // namespace

DirectoryFile open_directory_file(RunState& state, const std::string& path) {
  DirectoryFile out;
  auto file = state.host.open_append(path);
  if (!file) return out;
  const FileId id = file->identity();
  if (auto shared = already_open(state, id)) {
    out.stream = std::move(shared);
    return out;
  }
  auto stream = std::make_shared<DirectoryStream>();
  stream->identity = id;
  stream->size_at_open = file->size();
  if (stream->size_at_open < 0) return out;
  // A file whose end cannot be read cannot be appended to safely.
  if (!learn_ending(*file, *stream)) return out;
  stream->writer = std::make_unique<TextWriter>(std::move(file));
  out.stream = std::move(stream);
  return out;
}

bool append_record(DirectoryFile& file, std::string_view record) {
  DirectoryStream& stream = *file.stream;
  TextWriter& writer = *stream.writer;
  if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
  // Text and CR LF go together, so a record never reaches the file
  // without its line end.
  std::string& line = stream.line;
  line.clear();
  if (!stream.started && stream.needs_line_end) line.append("\r\n");
  line.append(record).append("\r\n");
  if (stream.started) return writer.write_whole(line);

  // The first record is written over the Ctrl-Z bytes that end the file,
  // and only once it stands there are any Ctrl-Z bytes after it cut off:
  // the ending is never lost before the record that replaces it is in.
  stream.started = true;
  const std::size_t put = writer.file().write_at(stream.text_end, line.data(), line.size());
  stream.first_written = static_cast<std::int64_t>(put);
  if (put != line.size()) return false;
  const std::int64_t end = stream.text_end + stream.first_written;
  return stream.trailing_ctrl_z <= stream.first_written || writer.file().truncate(end);
}

bool secure_directory_file(DirectoryFile& file) {
  if (!file.is_open()) return true;
  DirectoryStream& stream = *file.stream;
  if (stream.started && stream.trailing_ctrl_z > 0 && !stream.sealed) {
    if (!stream.writer->write_whole(std::string_view(&kCtrlZ, 1))) return false;
    stream.sealed = true;
  }
  return stream.writer->sync();
}

void restore_directory_file(DirectoryFile& file) {
  if (!file.is_open()) {
    file.stream.reset();
    return;
  }
  DirectoryStream& stream = *file.stream;
  const std::int64_t ours = stream.first_written + stream.writer->written();
  if (ours > 0) {
    File& raw = stream.writer->file();
    const std::int64_t size = raw.size();
    // Only this run's own bytes are taken out: a file that has grown
    // beyond them was written by someone else meanwhile and stays as it is.
    if (size >= 0 && size <= std::max(stream.size_at_open, stream.text_end + ours)) {
      // The ending goes back over the first record before the file is cut.
      const std::string ending(static_cast<std::size_t>(stream.trailing_ctrl_z), kCtrlZ);
      if (raw.write_at(stream.text_end, ending.data(), ending.size()) == ending.size() &&
          raw.truncate(stream.size_at_open)) {
        raw.sync();
      }
    }
  }
  stream.writer.reset();
  file.stream.reset();
}

}  // namespace quilldex
