#include "directory/directory_file.h"

namespace quilldex {

namespace {

std::shared_ptr<DirectoryStream> already_open(RunState& state, const FileId& id) {
  if (!id.known()) return nullptr;
  for (DirectoryFile* other : {&state.fms_dir, &state.dir_file}) {
    if (other->is_open() && other->stream->identity == id) return other->stream;
  }
  return nullptr;
}

// Whether the folder that would hold `path` is there.
bool folder_exists(RunState& state, const std::string& path) {
  const std::size_t end = path.find_last_of("\\/");
  if (end == std::string::npos) return true;
  if (end == 0) return true;
  return state.host.file_status(path.substr(0, end)).has_value();
}

}  // namespace

DirectoryFile open_directory_file(RunState& state, const std::string& path, bool fms) {
  DirectoryFile out;
  auto file = state.host.open_append(path, !state.test_run);
  if (!file) {
    // A test run creates nothing: a DIR file that is not there yet is
    // taken as an empty one, which is what the run would make.
    if (state.test_run && !fms && !state.host.file_status(path) && folder_exists(state, path)) {
      file = state.host.create_temp();
      if (!file) return out;
    } else {
      return out;
    }
  }
  const FileId id = file->identity();
  if (auto shared = already_open(state, id)) {
    shared->fms = shared->fms || fms;
    out.stream = std::move(shared);
    return out;
  }
  auto stream = std::make_shared<DirectoryStream>();
  stream->path = path;
  stream->identity = id;
  stream->target = std::move(file);
  stream->fms = fms;
  out.stream = std::move(stream);
  return out;
}

bool append_record(RunState& state, DirectoryFile& file, std::string_view record) {
  DirectoryStream& stream = *file.stream;
  if (!stream.records) {
    auto spool = state.host.create_temp();
    if (!spool) return false;
    stream.records = std::make_unique<TextWriter>(std::move(spool));
  }
  if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
  // Text and CR LF go together, so a record never reaches the file
  // without its line end.
  std::string& line = state.record_line;
  line.assign(record).append("\r\n");
  return stream.records->write_whole(line);
}

}  // namespace quilldex
