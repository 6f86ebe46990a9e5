#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace quilldex {

// The journal: how a run's changes survive a kill or a power cut.
//
// Nothing a run changes is touched before its journal is on the disk. The
// journal holds, for every file the run changes (FILES.BBS and its
// directory files), a plan: the offset from which the file changes, the
// file's size when the plan was made, the new bytes from that offset on
// (for a directory file its records, for FILES.BBS its new text and
// whatever other programs appended to it), and a hash of each page of the
// bytes they replace. One checksum covers all of it. Once the journal and
// its name are synced, the run is committed: the files are written, each
// is synced, and the journal is removed.
//
// A run that is cut off at any moment, however the disk kept its unsynced
// writes (in part, page by page, as zeros, a new size before its data),
// is finished by the next one: a journal whose checksum fails was never
// whole, so nothing was changed yet, and it is removed; a whole journal is
// applied again, each file brought to its plan over whatever the cut left
// (the plan's own bytes, zeros, or the bytes it replaces, told apart by
// their hashes), keeping what other programs wrote after the cut. Where
// that needs bytes moved, the journal first gains a new version of the
// plans, so a recovery cut off is finished the same way.
//
// The journal's file is FILES.BBS.QDJ beside FILES.BBS: a name no listing
// entry can give (DOS allows one dot), so no upload is ever taken for it.
// It begins with two slots of 512 bytes, each naming a version of the
// plans with a sequence number and checksums; versions follow from byte
// 1024 on, each appended after the last. The newest version whose slot and
// body both check out is the one that counts.

/// The journal's name beside FILES.BBS.
inline constexpr std::string_view kJournalName = "FILES.BBS.QDJ";

/// The journal of the area `area_dir`.
std::string journal_path(std::string_view area_dir);

/// The file a plan changes.
enum class Role : std::uint32_t { Listing = 1, Directory = 2 };

/// What a run does to one file: from `at` on the file holds the plan's
/// `length` new bytes, then whatever another program appended after
/// `base`, the file's size when the plan was made.
struct Plan {
  Role role = Role::Directory;
  FileId file;       // the file, as the host knows it
  std::string name;  // how the run named it, for messages only
  std::int64_t at = 0;
  std::int64_t base = 0;
  std::int64_t length = 0;
  // A directory file's new bytes: what stands before the records (a line
  // end the last line lacked, or another program's lines moved there), the
  // records, and a Ctrl-Z when one ends them.
  std::int64_t records_at = 0;
  std::int64_t records_length = 0;
  bool ctrl_z = false;
  // A directory file's plan keeps the bytes it replaces, when they are few
  // (its Ctrl-Z ending), so that a run that fails while it writes can put
  // them back; false: it cannot.
  bool undoable = false;
  // Where the journal holds the new bytes, the hashes of the pieces of
  // [at, base) as they were, and the bytes of [at, base) of an undoable
  // plan, which follow the hashes.
  std::int64_t content_at = 0;
  std::int64_t hashes_at = 0;
  std::int64_t undo_at = 0;

  [[nodiscard]] std::int64_t end() const { return at + length; }
};

/// One piece of a plan's new bytes: `size` bytes of `file` from `at`, or
/// the literal `bytes`.
struct Piece {
  File* file = nullptr;
  std::int64_t at = 0;
  std::int64_t size = 0;
  std::string bytes;
};

/// A plan to be written into the journal: its new bytes as pieces, and
/// where the hashes of the bytes it replaces come from.
struct Draft {
  Plan plan;
  std::vector<Piece> pieces;
  File* target = nullptr;          // hashes read from the file itself, as it is now
  File* journal_hashes = nullptr;  // or copied from an earlier version, at plan.hashes_at
  File* unreadable = nullptr;      // set to the file that could not be read, on a failure
  // Or, when the plan knows them, the bytes of [at, base) as it found them:
  // a directory file's Ctrl-Z ending, so that another program writing over
  // it meanwhile does not pass for what the plan replaces.
  std::optional<std::string> replaced;
};

/// The size of the pages a disk keeps or loses: pages lie at fixed
/// offsets of the file.
inline constexpr std::int64_t kPage = 4096;

/// The most bytes a directory file's plan keeps of those it replaces.
inline constexpr std::int64_t kMostUndoBytes = 64 * 1024;

/// The grid by which a plan's bytes are told apart: the pages of the file,
/// cut also where the bytes the plan replaces end (`base`) and where its
/// own bytes end. Each piece of the grid is written by one write, so a cut
/// leaves it whole as the plan's, as it was, or as zeros; the journal holds
/// a hash of each piece of [at, base) as it was. The end of the piece that
/// holds `x`:
std::int64_t grid_next(const Plan& plan, std::int64_t x);
/// The number of the piece that holds `x`, counted from the plan's start.
std::int64_t grid_index(const Plan& plan, std::int64_t x);

/// A journal file, made by this run or found in the area.
class Journal {
 public:
  Journal(Host& host, std::string path, std::unique_ptr<File> file)
      : host_(host), path_(std::move(path)), file_(std::move(file)) {}

  File& file() { return *file_; }
  [[nodiscard]] const std::string& path() const { return path_; }

  /// Writes the first version of the plans and syncs the journal once.
  /// Returns the plans as written (with their places in the journal);
  /// nothing when a write or the sync failed.
  std::optional<std::vector<Plan>> write_first(std::vector<Draft>& drafts);
  /// Appends a new version of the plans, syncs it, then points a slot at
  /// it and syncs again; the earlier version counts until then.
  std::optional<std::vector<Plan>> write_next(std::vector<Draft>& drafts);
  /// The newest whole version's plans; nothing when no version checks out
  /// (the journal was cut off before it was whole).
  std::optional<std::vector<Plan>> read();
  /// The number of the version in force: 1 for the plans the run made, more
  /// for those recovery drew again.
  [[nodiscard]] std::uint64_t version() const { return sequence_; }

  /// The hash of piece `index` of [plan.at, plan.base) as it was.
  std::optional<std::uint64_t> old_hash(const Plan& plan, std::int64_t index);
  /// The bytes an undoable plan replaces.
  bool replaced_bytes(const Plan& plan, std::string& out);
  /// `size` of the plan's new bytes from `offset` into `out`.
  bool new_bytes(const Plan& plan, std::int64_t offset, std::int64_t size, std::string& out);

  /// Closes the journal and removes its name, unless another file has
  /// taken it meanwhile. The removal is not forced onto the disk: a
  /// journal a power cut brings back finds its plans done, and goes again.
  bool remove();

 private:
  std::optional<std::vector<Plan>> write_version(std::vector<Draft>& drafts, std::int64_t at,
                                                 std::size_t slot, bool first);

  Host& host_;
  std::string path_;
  std::unique_ptr<File> file_;
  std::uint64_t sequence_ = 0;
  std::size_t slot_ = 0;  // the slot that names the version in force
};

}  // namespace quilldex
