#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/file.h"

namespace quilldex::fuzz {

/// An archive in memory, read-only, counting the reads made of it.
class ArchiveBytes final : public File {
 public:
  explicit ArchiveBytes(std::string_view bytes) : bytes_(bytes) {}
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
  bool reserve(std::int64_t /*size*/) override { return false; }
  bool has_holes() override { return false; }
  [[nodiscard]] bool writable() const override { return false; }
  FileId identity() override { return {}; }
  bool rewind() override { return true; }
  LockState try_lock() override { return LockState::Locked; }
  void unlock() override {}
  int reads = 0;

 private:
  std::string_view bytes_;
};

/// Reads `data` as an archive for its FILE_ID.DIZ and checks what every
/// read must hold: a handful of reads, a text no longer than a DIZ may be,
/// and a description made of it within the same bounds. Returns the first
/// broken rule, or an empty string.
std::string check_archive(const std::uint8_t* data, std::size_t size);

}  // namespace quilldex::fuzz
