#include "directory/directory_file.h"

#include "dos/text.h"

namespace quilldex {

namespace {

std::shared_ptr<DirectoryStream> already_open(RunState& state, const FileId& id) {
  if (!id.known()) return nullptr;
  for (DirectoryFile* other : {&state.fms_dir, &state.dir_file}) {
    if (other->is_open() && other->stream->identity == id) return other->stream;
  }
  return nullptr;
}

}  // namespace

DirectoryFile open_directory_file(RunState& state, const std::string& path, bool fms) {
  DirectoryFile out;
  // An FMS file must exist (its first line sets the width); a DIR file is
  // made when missing, but not by a test run.
  auto found = state.host.open_directory_file(path, !state.test_run && !fms);
  if (!found) {
    // A test run creates nothing: a DIR file that is not there yet is
    // taken as an empty one, which is what the run would make where it may.
    if (!state.test_run || fms) return out;
    const SplitPath split = split_path(path);
    auto folder = state.host.open_folder(split.folder, true);
    if (!folder || split.name.empty() || folder->entry(split.name, false) ||
        !folder->may_add_files()) {
      return out;
    }
    auto temp = state.host.create_temp();
    if (!temp) return out;
    found = DirectoryHandle{std::move(temp), std::move(folder), split.name};
  }
  const FileId id = found->file->identity();
  if (auto shared = already_open(state, id)) {
    shared->fms = shared->fms || fms;
    out.stream = std::move(shared);
    return out;
  }
  auto stream = std::make_shared<DirectoryStream>();
  stream->path = path;
  stream->identity = id;
  stream->target = std::move(found->file);
  stream->folder = std::move(found->folder);
  stream->name = std::move(found->name);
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
  return stream.records->write_whole(record, "\r\n");
}

}  // namespace quilldex
