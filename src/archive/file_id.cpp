#include "archive/file_id.h"

#include <zlib.h>

#include <algorithm>
#include <string_view>

namespace quilldex {

namespace {

constexpr std::int64_t kEndRecord = 22;
constexpr std::int64_t kMostComment = 0xFFFF;
constexpr std::int64_t kMostDirectory = std::int64_t{1} << 20;
constexpr std::int64_t kMostPacked = 2 * kMostDiz;
constexpr std::size_t kDirectoryEntry = 46;
constexpr std::int64_t kLocalHeader = 30;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::int64_t kZip64End = 56;
constexpr std::int64_t kZip64Locator = 20;
constexpr std::uint32_t kZip64Extra = 0x0001;
constexpr std::uint32_t kAll32 = 0xFFFFFFFF;
constexpr std::uint32_t kEntrySignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::string_view kName = "FILE_ID.DIZ";

std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

std::uint32_t le32(std::string_view b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

// An eight-byte field; one past what any offset here can be counts as too
// large, whatever its top bits.
std::int64_t le64(std::string_view b, std::size_t at) {
  const std::uint64_t v =
      static_cast<std::uint64_t>(le32(b, at)) | static_cast<std::uint64_t>(le32(b, at + 4)) << 32;
  return v > (std::uint64_t{1} << 62) ? std::int64_t{1} << 62 : static_cast<std::int64_t>(v);
}

// Where a ZIP64 archive says its central directory is: the sizes and the
// offset its ZIP64 end record holds, found through the locator just before
// the end record. Nothing for an archive without them (or with damaged
// ones): then the end record's own fields count.
struct Directory {
  std::int64_t entries = 0;
  std::int64_t size = 0;
  std::int64_t at = 0;
  std::int64_t ends_at = 0;  // the first byte after it that is no member
};

std::optional<Directory> zip64_directory(File& archive, std::string_view tail, std::int64_t tail_at,
                                         std::int64_t end_offset) {
  const std::int64_t locator_at = end_offset - kZip64Locator;
  if (locator_at < tail_at ||
      le32(tail, static_cast<std::size_t>(locator_at - tail_at)) != kZip64LocatorSignature) {
    return std::nullopt;
  }
  const std::string_view locator =
      tail.substr(static_cast<std::size_t>(locator_at - tail_at), kZip64Locator);
  const std::int64_t record_at = le64(locator, 8);
  if (le32(locator, 4) != 0 || le32(locator, 16) > 1 || record_at + kZip64End > locator_at) {
    return std::nullopt;
  }
  std::string bytes;
  std::string_view record;
  if (record_at >= tail_at) {
    record = tail.substr(static_cast<std::size_t>(record_at - tail_at), kZip64End);
  } else {
    if (!read_bytes(archive, record_at, bytes, kZip64End)) return std::nullopt;
    record = bytes;
  }
  if (le32(record, 0) != kZip64EndSignature || le32(record, 16) != 0 || le32(record, 20) != 0) {
    return std::nullopt;
  }
  return Directory{le64(record, 32), le64(record, 40), le64(record, 48), record_at};
}

// The sizes and offset a ZIP64 extra field gives for those of a directory
// entry's fields that hold all ones, in the order they come; false when
// the field is missing or too short for them.
bool zip64_fields(std::string_view extra, std::int64_t& unpacked, std::int64_t& packed,
                  std::int64_t& local_at) {
  std::int64_t* wanted[3] = {&unpacked, &packed, &local_at};
  while (extra.size() >= 4) {
    const std::uint32_t id = le16(extra, 0);
    const std::size_t size = le16(extra, 2);
    if (4 + size > extra.size()) return false;
    if (id == kZip64Extra) {
      std::size_t at = 4;
      for (std::int64_t* field : wanted) {
        if (*field != kAll32) continue;
        if (at + 8 > 4 + size) return false;
        *field = le64(extra, at);
        at += 8;
      }
      return true;
    }
    extra.remove_prefix(4 + size);
  }
  return unpacked != kAll32 && packed != kAll32 && local_at != kAll32;
}

bool is_the_name(std::string_view name) {
  return name.size() == kName.size() &&
         std::equal(name.begin(), name.end(), kName.begin(), [](char a, char b) {
           return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
         });
}

// The member's bytes, inflated when deflated; nothing unless they come to
// `size` bytes exactly, the whole stream.
std::optional<std::string> unpack(const std::string& packed, std::uint32_t method,
                                  std::int64_t size) {
  if (method == 0) {
    if (static_cast<std::int64_t>(packed.size()) != size) return std::nullopt;
    return packed;
  }
  z_stream z{};
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  // One byte more than it says, to catch a member that inflates to more.
  std::string out(static_cast<std::size_t>(size) + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = static_cast<uInt>(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&z, Z_FINISH);
  const auto made = static_cast<std::int64_t>(z.total_out);
  inflateEnd(&z);
  if (result != Z_STREAM_END || made != size) return std::nullopt;
  out.resize(static_cast<std::size_t>(size));
  return out;
}

}  // namespace

std::optional<std::string> file_id_diz(File& archive) {
  const std::int64_t size = archive.size();
  if (size < kEndRecord) return std::nullopt;
  // The end record: the last signature from which the record and its
  // comment reach exactly the file's end.
  const std::int64_t tail_at = std::max<std::int64_t>(0, size - kEndRecord - kMostComment);
  std::string tail;
  if (!read_bytes(archive, tail_at, tail, size - tail_at)) return std::nullopt;
  std::optional<std::size_t> end_at;
  for (std::size_t at = tail.size() - kEndRecord + 1; at-- > 0;) {
    if (le32(tail, at) == kEndSignature && at + kEndRecord + le16(tail, at + 20) == tail.size()) {
      end_at = at;
      break;
    }
  }
  if (!end_at) return std::nullopt;
  const std::string_view end = std::string_view(tail).substr(*end_at, kEndRecord);
  const std::int64_t end_offset = tail_at + static_cast<std::int64_t>(*end_at);
  // One disk only. An archive in the ZIP64 form (as `zip -fz` writes)
  // gives its directory in its ZIP64 end record.
  Directory where{le16(end, 10), le32(end, 12), le32(end, 16), end_offset};
  if (const auto wide = zip64_directory(archive, tail, tail_at, end_offset)) {
    where = *wide;
  } else if (where.entries == 0xFFFF || where.at == kAll32) {
    return std::nullopt;
  }
  const std::int64_t entries = where.entries;
  const std::int64_t directory_size = where.size;
  const std::int64_t directory_at = where.at;
  if (le16(end, 4) != 0 || le16(end, 6) != 0 || directory_size > kMostDirectory ||
      directory_at + directory_size > where.ends_at) {
    return std::nullopt;
  }
  std::string directory;
  if (!read_bytes(archive, directory_at, directory, directory_size)) return std::nullopt;
  const std::string_view d = directory;
  std::size_t at = 0;
  for (std::int64_t i = 0; i < entries && at + kDirectoryEntry <= d.size(); ++i) {
    if (le32(d, at) != kEntrySignature) return std::nullopt;
    const std::uint32_t flags = le16(d, at + 8);
    const std::uint32_t method = le16(d, at + 10);
    const std::uint32_t crc = le32(d, at + 16);
    std::int64_t packed_size = le32(d, at + 20);
    std::int64_t unpacked_size = le32(d, at + 24);
    const std::size_t name_size = le16(d, at + 28);
    const std::size_t extra_size = le16(d, at + 30);
    const std::size_t rest = name_size + extra_size + le16(d, at + 32);
    std::int64_t local_at = le32(d, at + 42);
    if (at + kDirectoryEntry + rest > d.size()) return std::nullopt;
    const std::string_view name = d.substr(at + kDirectoryEntry, name_size);
    const std::string_view extra = d.substr(at + kDirectoryEntry + name_size, extra_size);
    at += kDirectoryEntry + rest;
    if (!is_the_name(name)) continue;
    if ((packed_size == kAll32 || unpacked_size == kAll32 || local_at == kAll32) &&
        !zip64_fields(extra, unpacked_size, packed_size, local_at)) {
      return std::nullopt;
    }
    // The first FILE_ID.DIZ at the root is the one: it is read whole, or
    // the archive gives nothing.
    if ((flags & 1U) != 0 || (method != 0 && method != 8) || unpacked_size > kMostDiz ||
        packed_size > kMostPacked || local_at + kLocalHeader > directory_at) {
      return std::nullopt;
    }
    std::string local;
    if (!read_bytes(archive, local_at, local, kLocalHeader) || le32(local, 0) != kLocalSignature)
      return std::nullopt;
    const std::int64_t data_at = local_at + kLocalHeader + le16(local, 26) + le16(local, 28);
    if (data_at + packed_size > directory_at) return std::nullopt;
    std::string packed;
    if (!read_bytes(archive, data_at, packed, packed_size)) return std::nullopt;
    auto text = unpack(packed, method, unpacked_size);
    if (!text) return std::nullopt;
    const uLong sum = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(text->data()),
                            static_cast<uInt>(text->size()));
    if (sum != crc) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

}  // namespace quilldex
