/*
 * Exercises the reader that splits DOS text into lines and the writer that produces it, using
 * files held in strings so that the exact bytes can be compared. Reader tests feed bytes in and
 * check each line's text, whether a line end closed it and how many Ctrl-Z bytes led it. Writer
 * tests hand a StringFile over to the TextWriter but keep a raw pointer to it, which is good only
 * while the writer lives. Output sits in the writer's buffer first, so the file's bytes are
 * compared in full only after a flush.
 */
#include "text/dos_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/posix_host.h"

namespace quilldex {
namespace {

// A file held in a string; reads can be made to fail after a given offset.
class StringFile final : public File {
 public:
  // The default of -1 never fails. Otherwise a read fails only if it starts at or past
  // `fail_after`: with 4, a read from 0 may still return bytes beyond offset 4, and the next one
  // gives -1.
  explicit StringFile(std::string bytes, std::int64_t fail_after = -1)
      : bytes_(std::move(bytes)), fail_after_(fail_after) {}
  std::int64_t read(char* data, std::size_t size) override {
    if (fail_after_ >= 0 && pos_ >= static_cast<std::size_t>(fail_after_)) return -1;
    const std::size_t n = std::min(size, bytes_.size() - pos_);
    bytes_.copy(data, n, pos_);
    pos_ += n;
    return static_cast<std::int64_t>(n);
  }
  std::int64_t read_at(std::int64_t offset, char* data, std::size_t size) override {
    if (fail_after_ >= 0 && offset >= fail_after_) return -1;
    const auto at = static_cast<std::size_t>(offset);
    // The check comes first because std::string::copy throws when its start lies past the end;
    // here such a read gives 0, as at the end of a file.
    return at >= bytes_.size() ? 0 : static_cast<std::int64_t>(bytes_.copy(data, size, at));
  }
  std::size_t write(const char* data, std::size_t size) override {
    bytes_.append(data, size);
    // Only write() records an end, so a test of where writes break sees nothing of write_at() or
    // append().
    write_ends_.push_back(bytes_.size());
    return size;
  }
  std::size_t write_at(std::int64_t offset, const char* data, std::size_t size) override {
    const auto at = static_cast<std::size_t>(offset);
    // Grows the string with zero bytes over a gap first, since replace() throws if `at` is past
    // the end.
    if (bytes_.size() < at + size) bytes_.resize(at + size);
    bytes_.replace(at, size, data, size);
    return size;
  }
  std::int64_t append(const char* data, std::size_t size) override {
    // Taken before the bytes go in, so the caller gets the offset at which its data starts.
    const auto end = static_cast<std::int64_t>(bytes_.size());
    bytes_.append(data, size);
    return end;
  }
  bool sync() override { return true; }
  std::int64_t size() override { return static_cast<std::int64_t>(bytes_.size()); }
  std::optional<FileStatus> status() override { return FileStatus{size(), 0}; }
  LockState try_lock() override { return LockState::Locked; }
  void unlock() override {}
  bool truncate(std::int64_t size) override {
    bytes_.resize(static_cast<std::size_t>(size));
    return true;
  }
  bool reserve(std::int64_t size) override {
    if (static_cast<std::int64_t>(bytes_.size()) < size)
      bytes_.resize(static_cast<std::size_t>(size));
    return true;
  }
  bool has_holes() override { return false; }
  bool rewind() override {
    pos_ = 0;
    return true;
  }
  [[nodiscard]] bool writable() const override { return true; }
  FileId identity() override { return {}; }
  const std::string& bytes() const { return bytes_; }
  // Where each write() left the file's end.
  const std::vector<std::size_t>& write_ends() const { return write_ends_; }

 private:
  std::string bytes_;
  std::vector<std::size_t> write_ends_;
  std::size_t pos_ = 0;
  std::int64_t fail_after_;
};

struct ReadLine {
  std::string text;
  bool ended;
  std::size_t lead = 0;  // Ctrl-Z bytes before the text
  bool operator==(const ReadLine&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in ReadLine's namespace.
// PrintToString escapes the text, which makes a stray CR visible in a failure.
void PrintTo(const ReadLine& line, std::ostream* out) {
  *out << ::testing::PrintToString(line.text) << (line.ended ? " ended" : " unended");
  if (line.lead > 0) *out << " after " << line.lead << " Ctrl-Z";
}

std::vector<ReadLine> read_all(const std::string& bytes) {
  TextReader reader(std::make_unique<StringFile>(bytes), nullptr);
  std::vector<ReadLine> lines;
  Line line;
  while (reader.read_line(line)) lines.push_back({line.head, line.ended, line.lead});
  // read_line() returns false both at the end and on an error; this tells the two apart, so a
  // failed read can't pass for a short file.
  EXPECT_FALSE(reader.failed());
  return lines;
}

// Only the CR right before an LF belongs to the line end: "A\r\r\n" gives "A\r", and a last CR
// without an LF stays in the text. Some literals are split after \x1A because a hex escape would
// swallow a following B or C as another digit.
TEST(TextReader, FollowsTheDosTextRules) {
  // The length is given because construction from a plain literal would stop at the NUL after A.
  const std::string nul("A\0B\n", 4);
  const struct {
    std::string bytes;
    std::vector<ReadLine> lines;
  } cases[] = {
      {"", {}},
      {"A\r\nB\n", {{"A", true}, {"B", true}}},
      {"A\rB\r\n", {{"A\rB", true}}},
      {"A\r\r\n", {{"A\r", true}}},
      {"A\r", {{"A\r", false}}},
      {"A\nB", {{"A", true}, {"B", false}}},
      {"\r\n\r\n", {{"", true}, {"", true}}},
      // A Ctrl-Z ends nothing: at a line's start it is counted apart from
      // the text, anywhere else it is a byte of its line.
      {"A\r\n\x1A"
       "B\r\n",
       {{"A", true}, {"B", true, 1}}},
      {"A\r\x1A", {{"A\r\x1A", false}}},
      {"\x1A\r\n", {{"", true, 1}}},
      {"\x1A\x1A", {{"", false, 2}}},
      {"A \x1A B\n\x1A\x1A\x1A"
       "C",
       {{"A \x1A B", true}, {"C", false, 3}}},
      {nul, {{std::string("A\0B", 3), true}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_all(c.bytes), c.lines) << "input: " << c.bytes;
  }
}

TEST(TextReader, JoinsACrLfSplitAcrossBlocks) {
  // The first block of 64 KiB ends in the CR; its LF opens the next block.
  const std::string first(65535, 'x');
  const auto lines = read_all(first + "\r\ny\r\n");
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], (ReadLine{first, true}));
  EXPECT_EQ(lines[1], (ReadLine{"y", true}));
}

TEST(TextReader, ReportsAReadErrorInsteadOfEnding) {
  // With 0 the very first read fails, before any line can be delivered.
  TextReader reader(std::make_unique<StringFile>("A\r\nB\r\n", 0), nullptr);
  Line line;
  EXPECT_FALSE(reader.read_line(line));
  EXPECT_TRUE(reader.failed());
  EXPECT_FALSE(reader.read_line(line));
}

TEST(TextLines, ALongLineIsHeldWholeAndWrittenBackUnchanged) {
  PosixHost host;
  std::string longline(200000, 'w');
  // Odd letters among the w's let the final comparison catch pieces that were lost, repeated or
  // moved.
  longline[100] = 'Q';
  longline[150000] = 'R';
  longline.back() = 'z';
  TextReader reader(std::make_unique<StringFile>(longline + "\r\nnext"), &host);
  auto out = std::make_unique<StringFile>("");
  StringFile* written = out.get();
  TextWriter writer(std::move(out));

  Line line;
  ASSERT_TRUE(reader.read_line(line));
  EXPECT_EQ(line.head.size(), Line::kHeadLimit);
  EXPECT_EQ(line.tail_size, static_cast<std::int64_t>(200000 - Line::kHeadLimit));
  // The line is longer than its head, so this byte has to come from the end of the tail.
  EXPECT_EQ(line.last(), 'z');
  EXPECT_TRUE(line.ended);
  line.mark();
  ASSERT_TRUE(writer.write_line(line));
  ASSERT_TRUE(reader.read_line(line));
  EXPECT_EQ(line.head, "next");
  EXPECT_FALSE(line.ended);
  line.mark();
  ASSERT_TRUE(writer.write_line(line));
  ASSERT_TRUE(writer.flush());
  // The mark goes after the tail and before the line end. "next" had no line end when read, yet is
  // written with one.
  EXPECT_EQ(written->bytes(), longline + "\xAE\r\nnext\xAE\r\n");
}

TEST(TextWriter, WritesCrLfAndHoldsEverythingUntilFlushed) {
  auto out = std::make_unique<StringFile>("");
  StringFile* written = out.get();
  TextWriter writer(std::move(out));
  ASSERT_TRUE(writer.write("one\ntwo\n\nthree"));
  EXPECT_EQ(written->bytes(), "");
  ASSERT_TRUE(writer.flush());
  EXPECT_EQ(written->bytes(), "one\r\ntwo\r\n\r\nthree");
  // Counts bytes as written, not as given: 14 characters plus a CR for each of the three LFs.
  EXPECT_EQ(writer.written(), 17);
}

// The writer's buffer holds 64 KiB.
constexpr std::size_t kWriterBuffer = std::size_t{64} * 1024;

// The sizes place the two pieces around the buffer's end. For instance, 10 + 65524 + 2 is exactly
// 65536, while 65465 + 70 leaves a single free byte for the two of "\r\n".
TEST(TextWriter, TwoPiecesWrittenWholeReachTheFileInOneWrite) {
  const struct {
    const char* what;
    std::size_t before;  // bytes written ahead of them
    std::size_t piece;   // the first piece's size; "\r\n" follows it
  } cases[] = {
      {"inside the buffer", 10, 70},
      {"filling it exactly", 10, kWriterBuffer - 12},
      {"across its end", kWriterBuffer - 40, 70},
      {"the first in the buffer, the second past its end", kWriterBuffer - 71, 70},
      {"after a full buffer", kWriterBuffer, 70},
      {"larger than the buffer", 10, kWriterBuffer},
  };
  for (const auto& c : cases) {
    auto out = std::make_unique<StringFile>("");
    StringFile* written = out.get();
    TextWriter writer(std::move(out));
    const std::string ahead(c.before, 'a');
    const std::string piece(c.piece, 'p');
    ASSERT_TRUE(writer.write_whole(ahead)) << c.what;
    ASSERT_TRUE(writer.write_whole(piece, "\r\n")) << c.what;
    ASSERT_TRUE(writer.write_whole("z")) << c.what;
    ASSERT_TRUE(writer.flush()) << c.what;
    EXPECT_EQ(written->bytes(), ahead + piece + "\r\nz") << c.what;
    EXPECT_EQ(writer.written(), static_cast<std::int64_t>(written->bytes().size())) << c.what;
    // No write ends inside the two pieces.
    for (const std::size_t end : written->write_ends()) {
      // Both bounds are strict, since a write may end just before the pieces or just after them.
      // With 65465 ahead and a piece of 70, ends from 65466 to 65536 are refused, so simply
      // filling the buffer to 65536 would fail.
      EXPECT_FALSE(end > c.before && end < c.before + c.piece + 2) << c.what << ": " << end;
    }
  }
}

TEST(TextWriter, ACutTakesBackWhatWasWrittenBufferedOrNot) {
  // The lines end at offsets 5 and 10, and the whole is 13 bytes long; the cuts below are measured
  // in these bytes, CRs included.
  const std::string all = "one\r\ntwo\r\nsix";
  const struct {
    const char* what;
    bool flushed;  // the first lines had reached the file before the cut
    std::int64_t to;
  } cases[] = {
      {"within the buffer", false, 5},
      {"within the file", true, 5},
      {"to the file's end, the buffer dropped", true, 10},
      {"to nothing", true, 0},
      {"to the length: nothing taken", false, 13},
  };
  for (const auto& c : cases) {
    auto out = std::make_unique<StringFile>("");
    StringFile* written = out.get();
    TextWriter writer(std::move(out));
    ASSERT_TRUE(writer.write("one\ntwo\n"));
    if (c.flushed) {
      ASSERT_TRUE(writer.flush());
    }
    // Stays in the buffer, so in the flushed cases 10 bytes are in the file and 3 are not; a cut
    // to 5 must then drop the buffer and shorten the file too.
    ASSERT_TRUE(writer.write("six"));
    EXPECT_EQ(writer.length(), 13) << c.what;
    ASSERT_TRUE(writer.cut(c.to)) << c.what;
    EXPECT_EQ(writer.length(), c.to) << c.what;
    // Shows that writing resumes exactly at the cut: StringFile appends at its end, so any byte
    // left behind would stand before the "!".
    ASSERT_TRUE(writer.write("!")) << c.what;
    ASSERT_TRUE(writer.flush()) << c.what;
    EXPECT_EQ(written->bytes(), all.substr(0, static_cast<std::size_t>(c.to)) + "!") << c.what;
    EXPECT_EQ(writer.written(), c.to + 1) << c.what;
  }
}

}  // namespace
}  // namespace quilldex
