#include "directory/directory_file.h"

#include <array>

#include "dos/names.h"

namespace quilldex {

namespace {

constexpr std::size_t kTailBlock = 4096;
constexpr std::size_t kHeadBytes = 32;

// Reads backwards from the end over the Ctrl-Z bytes that end the file,
// and notes whether the text before them ends in a line end. False after
// a read error.
bool learn_ending(DirectoryStream& stream, std::int64_t size) {
  std::array<char, kTailBlock> block{};
  std::int64_t offset = size;
  char last_text = '\n';
  stream.trailing_ctrl_z = 0;
  while (offset > 0) {
    const std::int64_t want = std::min<std::int64_t>(offset, kTailBlock);
    const std::int64_t got =
        stream.target->read_at(offset - want, block.data(), static_cast<std::size_t>(want));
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
  stream.text_end = size - stream.trailing_ctrl_z;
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
  stream->host = &state.host;
  stream->path = state.host.absolute_path(path).value_or(path);
  stream->identity = id;
  stream->target = std::move(file);
  out.stream = std::move(stream);
  return out;
}

bool append_record(DirectoryFile& file, std::string_view record) {
  DirectoryStream& stream = *file.stream;
  if (!stream.records) {
    auto spool = stream.host->create_temp();
    if (!spool) return false;
    stream.records = std::make_unique<TextWriter>(std::move(spool));
  }
  if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
  // Text and CR LF go together, so a record never reaches the file
  // without its line end.
  std::string& line = stream.line;
  line.assign(record).append("\r\n");
  if (stream.head.size() < kHeadBytes) {
    stream.head.append(line.substr(0, kHeadBytes - stream.head.size()));
  }
  return stream.records->write_whole(line);
}

bool prepare_directory_file(DirectoryFile& file, DirectoryIntent& intent) {
  DirectoryStream& stream = *file.stream;
  intent = DirectoryIntent{};
  if (!stream.records || stream.prepared) return true;
  if (!stream.records->flush()) return false;
  const std::int64_t size = stream.target->size();
  if (size < 0 || !learn_ending(stream, size)) return false;
  stream.prepared = true;
  intent.path = stream.path;
  intent.identity = stream.identity;
  intent.text_end = stream.text_end;
  intent.trailing_ctrl_z = stream.trailing_ctrl_z;
  intent.length = (stream.needs_line_end ? 2 : 0) + stream.records->written() +
                  (stream.trailing_ctrl_z > 0 ? 1 : 0);
  intent.head = stream.needs_line_end ? "\r\n" + stream.head : stream.head;
  intent.head.resize(std::min(intent.head.size(), kHeadBytes));
  return true;
}

bool write_directory_file(DirectoryFile& file, const DirectoryIntent& intent) {
  DirectoryStream& stream = *file.stream;
  if (intent.length == 0 || stream.written) return true;
  stream.written = true;
  File& target = *stream.target;
  File& spool = stream.records->file();
  std::int64_t at = intent.text_end;
  auto put = [&](const char* data, std::size_t size) {
    if (target.write_at(at, data, size) != size) return false;
    at += static_cast<std::int64_t>(size);
    return true;
  };
  if (stream.needs_line_end && !put("\r\n", 2)) return false;
  if (!spool.rewind()) return false;
  std::string block(std::size_t{64} * 1024, '\0');
  for (std::int64_t left = stream.records->written(); left > 0;) {
    const std::int64_t got = spool.read(block.data(), block.size());
    if (got <= 0 || !put(block.data(), static_cast<std::size_t>(got))) return false;
    left -= got;
  }
  if (stream.trailing_ctrl_z > 0 && !put(&kCtrlZ, 1)) return false;
  // A run of Ctrl-Z bytes longer than the records leaves some after them.
  if (intent.trailing_ctrl_z > intent.length && !target.truncate(at)) return false;
  return target.sync();
}

}  // namespace quilldex
