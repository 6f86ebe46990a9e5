// The names a directory file records, read a block at a time: a line
// split anywhere by the block's edge, or too long to be looked at whole,
// names what it would name read at once.
#include "directory/recorded_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/memory_host.h"

namespace quilldex {
namespace {

// Writes the bytes to a temporary file of the memory host and collects what the reader reports, in
// order and with repeats. Each name is copied into a string, so the result does not lean on the
// view outlasting the callback.
std::vector<std::string> names_of(const std::string& bytes, bool fms) {
  MemoryHost host;
  auto file = host.create_temp();
  EXPECT_EQ(file->write(bytes.data(), bytes.size()), bytes.size());
  std::vector<std::string> names;
  EXPECT_TRUE(read_recorded_names(*file, fms, [&](std::string_view n) { names.emplace_back(n); }));
  return names;
}

// Filler lines of 80 bytes that name nothing, `size` bytes in all, the
// last one shorter.
std::string blank_lines(std::size_t size) {
  // For 170 bytes this gives two lines of 80, then 9 blanks and a LF. A multiple of 80 gets no
  // short line, and a remainder of one byte is a bare LF. The total must be exact, since the cases
  // place their records by it.
  std::string s;
  while (s.size() + 80 <= size) s += std::string(78, ' ') + "\r\n";
  if (s.size() < size) s += std::string(size - s.size() - 1, ' ') + "\n";
  return s;
}

TEST(RecordedNames, ALineNamesTheSameWhereverTheBlockEdgeFalls) {
  // What is subtracted from kBlock sets how many bytes of the next line fall before the edge: with
  // kBlock - 4 the first block ends in EDGE and the next begins with .ZIP. With kBlock -
  // record.size() + 1 the record's last byte, its LF, is the first of the next block.
  constexpr std::size_t kBlock = kRecordedBlock;
  const std::string record = "EDGE.ZIP      1  03-07-91  on the board\r\n";
  // One byte over the limit, so it is too long even alone. After kBlock - kRecordedLineMost - 10
  // filler bytes, the 9 bytes of LONG.ZIP and its blank and these kRecordedLineMost + 1 end
  // exactly at the edge, and the CR LF opens the next block.
  const std::string huge(kRecordedLineMost + 1, 'x');
  const struct {
    const char* what;
    std::string bytes;
    bool fms;
    std::vector<std::string> names;
  } cases[] = {
      {"a name split by the edge",
       blank_lines(kBlock - 4) + record + "NEXT.ZIP 2\r\n",
       false,
       {"EDGE.ZIP", "NEXT.ZIP"}},
      {"an FMS name split by the edge", blank_lines(kBlock - 6) + record, true, {"EDGE.ZIP"}},
      {"a line that begins at the edge", blank_lines(kBlock) + record, false, {"EDGE.ZIP"}},
      {"a blank after the edge, past a name ending at it",
       blank_lines(kBlock - 8) + record,
       false,
       {"EDGE.ZIP"}},
      {"an extended line begun before the edge names nothing after it",
       blank_lines(kBlock - 2) + "  LATE.ZIP mentioned\r\n" + record,
       false,
       {"EDGE.ZIP"}},
      {"a CR before the edge and its LF after it",
       blank_lines(kBlock - record.size() + 1) + record + record,
       false,
       {"EDGE.ZIP", "EDGE.ZIP"}},
      {"Ctrl-Z bytes before the edge and the name after it",
       blank_lines(kBlock - 2) + "\x1A\x1A" + record,
       false,
       {"EDGE.ZIP"}},
      {"the last line, begun in the block before, without its line end",
       blank_lines(kBlock - 3) + "LAST.ZIP 1",
       false,
       {"LAST.ZIP"}},
      {"a line longer than is looked at, its end after the edge",
       blank_lines(kBlock - 10) + "LONG.ZIP " + huge + "\r\n" + record,
       false,
       {"LONG.ZIP", "EDGE.ZIP"}},
      {"a line longer than is looked at before the edge, then a record",
       blank_lines(kBlock - kRecordedLineMost - 10) + "LONG.ZIP " + huge + "\r\n" + record,
       false,
       {"LONG.ZIP", "EDGE.ZIP"}},
      {"a line longer than a block, then a record",
       "LONG.ZIP " + std::string(2 * kBlock + 7, 'x') + "\r\n" + record,
       false,
       {"LONG.ZIP", "EDGE.ZIP"}},
      {"a long extended line, then a record", " " + huge + "\n" + record, true, {"EDGE.ZIP"}},
      {"a long last line without its line end",
       record + "LAST.ZIP " + huge,
       false,
       {"EDGE.ZIP", "LAST.ZIP"}},
      {"names that fill their lines, eight bytes and more",
       "ABCDEFGH.ZIP\r\nEIGHT.ZI\nAVERYLONGFIRSTWORD.TXT\tand more\n",
       false,
       {"ABCDEFGH.ZIP", "EIGHT.ZI", "AVERYLONGFIRSTWORD.TXT"}},
      {"an FMS name is cut at its 12th column, a blank or a CR before it",
       "AVERYLONGFIRSTWORD.TXT\r\nSHORT.ZI\r\nTAB\tX.ZIP\r\n",
       true,
       {"AVERYLONGFIR", "SHORT.ZI", "TAB"}},
      {"nothing but line ends", "\r\n\n\r\n", false, {}},
      {"nothing", "", true, {}},
  };
  // Whole lists are compared, so a name reported twice, left out or out of order fails just as a
  // wrong one does.
  for (const auto& c : cases) EXPECT_EQ(names_of(c.bytes, c.fms), c.names) << c.what;
}

}  // namespace
}  // namespace quilldex
