#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quilldex::testing {

/// One member of a ZIP archive made by a test, and how it may lie.
struct ZipMember {
  std::string name;
  std::string data;
  bool deflate = true;
  std::uint16_t flags = 0;         // bit 0: encrypted
  std::uint16_t method = 0xFFFF;   // as stored; 0xFFFF: 8 when deflated, else 0
  std::int64_t claimed_size = -1;  // the unpacked size the archive gives; -1: the true one
  bool wrong_crc = false;
};

inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

/// Raw deflate, as a ZIP member holds it.
inline std::string deflate_raw(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

/// A ZIP archive of `members`, with `comment` after its end record; with
/// `directory_at` at or above 0, the end record gives that offset for the
/// central directory instead of the true one.
inline std::string make_zip(const std::vector<ZipMember>& members, const std::string& comment = {},
                            std::int64_t directory_at = -1) {
  std::string out;
  std::string directory;
  for (const ZipMember& m : members) {
    const std::string packed = m.deflate ? deflate_raw(m.data) : m.data;
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
    if (m.wrong_crc) crc ^= 1;
    const std::uint16_t method = m.method != 0xFFFF ? m.method : (m.deflate ? 8 : 0);
    const auto size = static_cast<std::uint32_t>(m.claimed_size >= 0 ? m.claimed_size
                                                                     : std::int64_t(m.data.size()));
    const auto local_at = static_cast<std::uint32_t>(out.size());
    // From the flags to the name's length, the local header and the
    // directory entry say the same.
    const auto put_member = [&](std::string& to) {
      put16(to, m.flags);
      put16(to, method);
      put32(to, 0);
      put32(to, crc);
      put32(to, static_cast<std::uint32_t>(packed.size()));
      put32(to, size);
      put16(to, static_cast<std::uint32_t>(m.name.size()));
    };
    put32(out, 0x04034b50);
    put16(out, 20);
    put_member(out);
    put16(out, 0);
    out += m.name + packed;
    put32(directory, 0x02014b50);
    put16(directory, 20);
    put16(directory, 20);
    put_member(directory);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, 0);
    put32(directory, local_at);
    directory += m.name;
  }
  const auto at =
      static_cast<std::uint32_t>(directory_at >= 0 ? directory_at : std::int64_t(out.size()));
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(members.size()));
  put16(out, static_cast<std::uint32_t>(members.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, at);
  put16(out, static_cast<std::uint32_t>(comment.size()));
  out += comment;
  return out;
}

}  // namespace quilldex::testing
