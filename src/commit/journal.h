#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace quilldex {

// The recovery journal. A run that changes anything writes, beside
// FILES.BBS, what it is about to do before it does it, so that a run
// killed at any moment, or a power cut, is finished or undone by the next
// run, which looks for a journal before it reads the listing.
//
// The journal is FILES.QDJ in the area. It begins with a marker, then two
// header slots of 128 bytes, each with a sequence number and a checksum;
// the valid slot with the higher number tells the phase. From byte 272 on
// it holds the new listing of a -KEEP run (from its first changed byte),
// then the intent, then the tail of FILES.BBS that another program
// appended.
//
// A run's commit, in order:
//  1. prepare: the intent (where each directory file's text ends and how
//     many bytes this run writes there) and the first slot, then a sync,
//     and a sync of the area directory, so the journal itself survives.
//  2. the records go into the directory files, which are synced.
//  3. commit: the second slot says so, and is synced. This is the commit:
//     before it the next run takes the records back out, after it the
//     next run brings FILES.BBS to its new state.
//  4. the tail another program appended to FILES.BBS meanwhile is saved,
//     then FILES.BBS is rewritten or emptied in place, in the file the run
//     read and locked, and synced; the tail stays after it.
//  5. the journal is removed, and the removal synced.
// Every step of recovery can itself be cut short and is done again whole.

/// What becomes of FILES.BBS at the commit.
enum class ListingEnd : std::uint32_t { Leave = 0, Empty = 1, Rewrite = 2 };

/// What a run writes into one directory file: `length` bytes from
/// `text_end`, over the `trailing_ctrl_z` Ctrl-Z bytes that ended it.
struct DirectoryIntent {
  std::string path;  // as the host names it from anywhere
  FileId identity;
  std::int64_t text_end = 0;
  std::int64_t trailing_ctrl_z = 0;
  std::int64_t length = 0;
  std::string head;  // the first bytes written, by which they are known again
};

struct Intent {
  FileId listing;
  std::int64_t listing_read = 0;  // bytes of FILES.BBS the run has dealt with
  ListingEnd end = ListingEnd::Leave;
  std::int64_t new_listing = 0;  // bytes of the new listing
  // Bytes at the start of FILES.BBS that the new listing leaves as they
  // are: they are never written, and the journal holds only the rest.
  std::int64_t kept_prefix = 0;
  std::vector<DirectoryIntent> directories;
};

/// The journal of the area `area_dir`.
std::string journal_path(std::string_view area_dir);

/// Where the new listing, from its first changed byte on, starts in the
/// journal.
inline constexpr std::int64_t kJournalListingStart = 272;

/// The bytes every journal begins with, written when it is made: a file of
/// the journal's name that does not begin with them is not a journal and
/// is left alone.
inline constexpr std::string_view kJournalMarker = "QUILLDEX JOURNAL";

/// Writes the marker and the empty header slots into a journal just made.
bool start_journal(File& journal);

/// A run's journal, open for writing. The new listing, from its kept
/// prefix on, is written from kJournalListingStart on by the caller,
/// through file().
class Journal {
 public:
  Journal(Host& host, std::string path, File& file)
      : host_(host), path_(std::move(path)), file_(file) {}

  File& file() { return file_; }
  /// Records the intent and makes it, and the journal's name, durable.
  bool prepare(const Intent& intent);
  /// The commit point.
  bool commit();
  /// Saves what another program appended to FILES.BBS, and the size
  /// FILES.BBS had then, before FILES.BBS is touched.
  bool save_tail(std::string_view tail, std::int64_t listing_size);

  /// What a header slot holds.
  struct Slot {
    std::uint64_t sequence = 0;
    std::uint32_t phase = 0;
    std::int64_t new_listing = 0;
    std::int64_t intent_at = 0;
    std::int64_t intent_size = 0;
    std::uint64_t intent_sum = 0;
    std::int64_t tail_at = 0;
    std::int64_t tail_size = 0;
    std::uint64_t tail_sum = 0;
    std::int64_t listing_size = 0;
  };

 private:
  Host& host_;
  std::string path_;
  File& file_;
  Slot slot_;
};

/// Brings FILES.BBS to its new state in place: its first `kept_prefix`
/// bytes as they are, the rest of the `new_listing` bytes read from the
/// journal `source`, then `tail`; whatever was appended beyond
/// `listing_size` meanwhile stays after them, whole: `pause` waits for a
/// line still being written. `live` while other programs may be appending
/// (the run's own commit); recovery writes every byte in its fixed place,
/// so that it can be done again. Synced at the end.
bool apply_listing(File& listing, File* source, std::int64_t new_listing, std::int64_t kept_prefix,
                   std::string_view tail, std::int64_t listing_size,
                   const std::function<void()>& pause, bool live);

/// Takes a run's bytes back out of a directory file and puts its ending
/// back, keeping what another program appended after them. Synced.
bool roll_back_directory(File& file, const DirectoryIntent& intent);

/// Reads exactly `size` bytes at `at` into `out`; false when the file holds
/// fewer or cannot be read.
bool read_bytes(File& file, std::int64_t at, std::string& out, std::int64_t size);

/// What recovery found.
enum class Recovery { Nothing, Done, Failed };

/// Finishes or undoes what the journal at `path` says, for the listing
/// `listing` (open and locked), and removes the journal.
Recovery recover(Host& host, File& listing, const std::string& path);

}  // namespace quilldex
