#include "zip_check.h"

#include <string_view>

#include "archive/file_id.h"
#include "dos/diz.h"

namespace quilldex::fuzz {

namespace {

// The archive in memory, counting its reads.
class Bytes final : public File {
 public:
  Bytes(const std::uint8_t* data, std::size_t size)
      : bytes_(reinterpret_cast<const char*>(data), size) {}
  std::int64_t read(char* data, std::size_t size) override { return read_at(0, data, size); }
  std::int64_t read_at(std::int64_t offset, char* data, std::size_t size) override {
    ++reads;
    const auto at = static_cast<std::size_t>(offset);
    if (offset < 0 || at >= bytes_.size()) return 0;
    return static_cast<std::int64_t>(bytes_.copy(data, size, at));
  }
  std::size_t write(const char* /*data*/, std::size_t /*size*/) override { return 0; }
  std::size_t write_at(std::int64_t /*at*/, const char* /*data*/, std::size_t /*size*/) override {
    return 0;
  }
  std::int64_t append(const char* /*data*/, std::size_t /*size*/) override { return -1; }
  bool sync() override { return true; }
  std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }
  std::optional<FileStatus> status() override { return FileStatus{size(), 0}; }
  bool truncate(std::int64_t /*size*/) override { return false; }
  [[nodiscard]] bool writable() const override { return false; }
  FileId identity() override { return {}; }
  bool rewind() override { return true; }
  LockState try_lock() override { return LockState::Locked; }
  void unlock() override {}
  int reads = 0;

 private:
  std::string_view bytes_;
};

}  // namespace

std::string check_archive(const std::uint8_t* data, std::size_t size) {
  Bytes archive(data, size);
  const auto text = file_id_diz(archive);
  if (archive.reads > 5) return "more than five reads";
  if (!text) return {};
  if (static_cast<std::int64_t>(text->size()) > kMostDiz) return "a DIZ longer than a DIZ may be";
  const std::string description = description_from_diz(*text);
  if (description.size() > text->size()) return "a description longer than its DIZ";
  for (const char c : description) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return "a control byte in a description";
  }
  return {};
}

}  // namespace quilldex::fuzz
