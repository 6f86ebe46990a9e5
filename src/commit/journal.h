#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/file.h"

namespace quilldex {

// The journals of commit/commit.h. A journal holds versions, each
// appended after the last; two slots of 512 bytes at its start each name
// a version with a sequence number, the version's length and checksum,
// and stages: one bit a plan. The newest slot that checks out, with a
// version that checks out, is the one in force; a journal with none holds
// nothing.

/// The most bytes the commit reads or writes in one piece.
inline constexpr std::int64_t kBlock = std::int64_t{64} * 1024;

/// The checksum of `length` bytes of `file` from `at`; nothing after a
/// read error.
std::optional<std::uint64_t> checksum_of(File& file, std::int64_t at, std::int64_t length);

/// The area's journal, beside FILES.BBS.
inline constexpr std::string_view kAreaJournalName = "FILES.BBS.QDL";

/// The journal beside the directory file `name`: a name no DOS file can
/// have (it holds two dots), so that no upload can take it.
std::string directory_journal_name(std::string_view name);

/// The file a plan changes.
enum class Role : std::uint32_t { Listing = 1, Directory = 2 };

struct Plan {
  Role role = Role::Directory;
  FileId file;       // the file, as the host knows it
  std::string name;  // how the run named it, for messages only
  std::int64_t at = 0;
  std::int64_t base = 0;
  std::int64_t length = 0;
  // A directory file's records, after a line end its last line lacked.
  std::int64_t records_at = 0;
  // The byte the first phase leaves a zero, which proves it began; -1 for
  // a plan whose first phase writes nothing.
  std::int64_t proof = -1;
  // The file ends where the plan does; otherwise the Ctrl-Z bytes a
  // directory file ended with stay after the records.
  bool cut = true;
  // The new bytes end in a Ctrl-Z put back after a directory file's
  // records, which ends the file only while nothing follows it.
  bool ctrl_z = false;
  // Where the journal holds the new bytes: the first `reused_length` of
  // them as the first new bytes of the plan of an earlier version of the
  // same journal, whose record lies at `reused_at`; the rest from
  // `content_at`, in this version. A version so holds only what is new
  // since the one before.
  std::int64_t reused_at = 0;
  std::int64_t reused_length = 0;
  std::int64_t content_at = 0;
  // Where this plan's record lies in its journal, once written or read.
  std::int64_t record_at = 0;
  // The places in the journal of the first `reused_length` new bytes, in
  // order, as the earlier versions hold them; known once written or read.
  struct Held {
    std::int64_t at = 0;
    std::int64_t length = 0;
  };
  std::vector<Held> reused;

  [[nodiscard]] std::int64_t end() const { return at + length; }
  [[nodiscard]] std::int64_t records_length() const {
    return length - records_at - (ctrl_z ? 1 : 0);
  }
};

/// One piece of bytes to be written: `size` bytes of `file` from `at`, or
/// the literal `bytes`.
struct Piece {
  File* file = nullptr;
  std::int64_t at = 0;
  std::int64_t size = 0;
  std::string bytes;

  [[nodiscard]] std::int64_t length() const {
    return file != nullptr ? size : static_cast<std::int64_t>(bytes.size());
  }
};

/// A run's token, the same in its area journal and in the journals beside
/// its directory files, by which they are known to belong together.
using Nonce = std::array<unsigned char, 16>;

/// Where another run finds the area journal a directory file's journal
/// belongs to.
struct JournalLink {
  Nonce nonce{};
  FileId journal;        // the area journal's identity
  std::string location;  // a path to it, checked by that identity
};

/// A directory file the area journal's run writes to, with its journal.
struct DirectoryEntry {
  FileId file;
  FileId journal;
  std::string name;
};

/// What an area journal holds.
struct AreaVersion {
  Nonce nonce{};
  std::optional<Plan> listing;
  std::vector<DirectoryEntry> directories;
};

/// What a directory file's journal holds.
struct DirectoryVersion {
  JournalLink link;
  // 0 for the plan as its run drew it, whose stage the area journal may
  // hold; more for a plan drawn again, whose stage this journal holds.
  std::uint64_t generation = 0;
  Plan plan;
};

/// A version of a plan to be written: the plan, and as pieces those of its
/// new bytes that it does not hold again (`plan.reused`).
struct Draft {
  Plan plan;
  std::vector<Piece> pieces;
  // The last few of the bytes it holds again, as the journal holds them,
  // for a proof drawn from the new bytes' end.
  std::vector<Piece> kept_tail;
};

/// A journal file, opened by the run (its trust already checked).
class Journal {
 public:
  explicit Journal(File& file) : file_(file) {}

  /// Reads the version in force; false when the journal holds none (it is
  /// empty, or was cut off before a version was whole).
  bool read();
  /// The stages of the version in force.
  [[nodiscard]] std::uint64_t stages() const { return named_.stages; }

  std::optional<AreaVersion> area();
  std::optional<DirectoryVersion> directory();
  /// The version read last was written by quilldex 0.4.0, whose plans this
  /// version does not finish.
  [[nodiscard]] bool from_0_4_0() const { return old_; }

  /// Writes a version: with `first` (a directory file's journal: its
  /// generation 0) into an empty journal, the area journal's synced once,
  /// a directory file's by the caller with the others, a slot that reached
  /// the disk without its version failing its checksum; else appended
  /// after the one in force and synced, then named in the other slot with
  /// `stages` and synced again: the version before counts until then.
  bool write_area(const AreaVersion& keep, Draft* listing, std::uint64_t stages,
                  bool first = false);
  bool write_directory(const JournalLink& link, std::uint64_t generation, Draft& draft);
  /// Names the version in force again, with `stages`, and syncs.
  bool set_stages(std::uint64_t stages);
  /// Empties the journal; the emptying is not forced onto the disk unless
  /// `synced`.
  bool clear(bool synced);
  /// Leaves a journal that holds no whole version to be written over; one
  /// larger than a small plan needs is emptied.
  bool discard();
  /// Empties a finished journal (step 5 of commit.h): forced onto the disk
  /// when it holds more than its first `simple` slots' worth, as a cut could
  /// bring back an older version of its, with an earlier stage.
  bool finish(std::uint64_t simple) { return clear(named_.sequence > simple); }

  /// `size` of the plan's new bytes from `offset` on, into `out`.
  bool new_bytes(const Plan& plan, std::int64_t offset, std::int64_t size, std::string& out);
  File& file() { return file_; }

 private:
  // `head` ends in the record of the draft's plan, `record_length` long.
  bool write_version(const std::string& head, std::int64_t record_length, Draft* draft, bool first,
                     std::uint64_t stages, bool synced = true);

  // What a slot names: a version, by its sequence number, place, length
  // and checksum, with the stages of its plans.
  struct Slot {
    std::uint64_t sequence = 0;
    std::int64_t body_at = 0;
    std::int64_t body_length = 0;
    std::uint64_t body_checksum = 0;
    std::uint64_t stages = 0;
  };
  // Writes `next` into the slot `index`, synced with `synced`.
  bool name(const Slot& next, std::size_t index, bool synced);

  File& file_;
  Slot named_;            // the version in force
  std::size_t slot_ = 0;  // the slot that names it
  bool old_ = false;
};

}  // namespace quilldex
