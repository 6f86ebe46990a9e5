#include "commit/legacy.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "commit/journal.h"
#include "dos/names.h"
#include "dos/text.h"

namespace quilldex {

namespace {

// The journal of 0.2.0: a marker, two header slots of 128 bytes with a
// sequence number and a checksum each, the new listing of a -KEEP run
// from its first changed byte (from byte 272 on), the intent, and the
// tail of FILES.BBS that other programs appended. A prepared journal is
// undone (the records go back out), a committed one finished (FILES.BBS
// brought to its new state).

// What a header slot holds.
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

enum class ListingEnd : std::uint32_t { Leave = 0, Empty = 1, Rewrite = 2 };

struct DirectoryIntent {
  std::string path;
  FileId identity;
  std::int64_t text_end = 0;
  std::int64_t trailing_ctrl_z = 0;
  std::int64_t length = 0;
  std::string head;
};

struct Intent {
  FileId listing;
  std::int64_t listing_read = 0;
  ListingEnd end = ListingEnd::Leave;
  std::int64_t new_listing = 0;
  std::int64_t kept_prefix = 0;
  std::vector<DirectoryIntent> directories;
};

constexpr std::size_t kSlotSize = 128;
constexpr std::string_view kMagic = "QDXJRNL1";
constexpr std::uint32_t kPrepared = 1;
constexpr std::uint32_t kTailSaved = 3;
constexpr std::size_t kBlock = std::size_t{64} * 1024;
constexpr std::int64_t kJournalListingStart = 272;
constexpr std::string_view kJournalMarker = "QUILLDEX JOURNAL";
constexpr std::int64_t kSlotsStart = static_cast<std::int64_t>(kJournalMarker.size());

std::uint64_t checksum(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ULL;
  }
  return h;
}

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads what put_u64 and put_text wrote; fails past the end.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t u64() {
    if (bytes_.size() < 8) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      v |= std::uint64_t{static_cast<unsigned char>(bytes_[i])} << (8 * i);
    }
    bytes_.remove_prefix(8);
    return v;
  }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  std::string text() {
    const std::uint64_t size = u64();
    if (!ok_ || size > bytes_.size()) {
      ok_ = false;
      return {};
    }
    std::string out(bytes_.substr(0, static_cast<std::size_t>(size)));
    bytes_.remove_prefix(static_cast<std::size_t>(size));
    return out;
  }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  std::string_view bytes_;
  bool ok_ = true;
};

std::optional<Intent> parse_intent(std::string_view bytes) {
  Reader in(bytes);
  Intent intent;
  intent.listing.device = in.u64();
  intent.listing.number = in.u64();
  intent.listing_read = in.i64();
  const std::uint64_t end = in.u64();
  if (end > static_cast<std::uint64_t>(ListingEnd::Rewrite)) return std::nullopt;
  intent.end = static_cast<ListingEnd>(end);
  intent.new_listing = in.i64();
  intent.kept_prefix = in.i64();
  if (intent.kept_prefix < 0 || intent.kept_prefix > intent.new_listing) return std::nullopt;
  const std::uint64_t count = in.u64();
  for (std::uint64_t i = 0; in.ok() && i < count && i < 16; ++i) {
    DirectoryIntent d;
    d.path = in.text();
    d.identity.device = in.u64();
    d.identity.number = in.u64();
    d.text_end = in.i64();
    d.trailing_ctrl_z = in.i64();
    d.length = in.i64();
    d.head = in.text();
    intent.directories.push_back(std::move(d));
  }
  if (!in.ok() || intent.directories.size() != count) return std::nullopt;
  return intent;
}

std::string encode(const Slot& slot) {
  std::string out(kMagic);
  put_u64(out, slot.sequence);
  put_u64(out, slot.phase);
  put_u64(out, static_cast<std::uint64_t>(slot.new_listing));
  put_u64(out, static_cast<std::uint64_t>(slot.intent_at));
  put_u64(out, static_cast<std::uint64_t>(slot.intent_size));
  put_u64(out, slot.intent_sum);
  put_u64(out, static_cast<std::uint64_t>(slot.tail_at));
  put_u64(out, static_cast<std::uint64_t>(slot.tail_size));
  put_u64(out, slot.tail_sum);
  put_u64(out, static_cast<std::uint64_t>(slot.listing_size));
  out.resize(kSlotSize - 8, '\0');
  put_u64(out, checksum(out));
  return out;
}

std::optional<Slot> decode(std::string_view bytes) {
  if (bytes.size() != kSlotSize || !bytes.starts_with(kMagic)) return std::nullopt;
  Reader sum(bytes.substr(kSlotSize - 8));
  if (sum.u64() != checksum(bytes.substr(0, kSlotSize - 8))) return std::nullopt;
  Reader in(bytes.substr(kMagic.size()));
  Slot slot;
  slot.sequence = in.u64();
  slot.phase = static_cast<std::uint32_t>(in.u64());
  slot.new_listing = in.i64();
  slot.intent_at = in.i64();
  slot.intent_size = in.i64();
  slot.intent_sum = in.u64();
  slot.tail_at = in.i64();
  slot.tail_size = in.i64();
  slot.tail_sum = in.u64();
  slot.listing_size = in.i64();
  if (slot.phase < kPrepared || slot.phase > kTailSaved) return std::nullopt;
  return slot;
}

bool write_exactly(File& file, std::int64_t at, std::string_view bytes) {
  const std::size_t size = bytes.size();
  return file.write_at(at, bytes.data(), size) == size;
}

// Writes a slot and syncs the journal. A slot is written over the one
// that is not the newest, so a write cut short leaves the newest whole.
bool store_slot(File& file, std::size_t index, const Slot& slot) {
  const std::string bytes = encode(slot);
  return write_exactly(file, kSlotsStart + static_cast<std::int64_t>(index * kSlotSize), bytes) &&
         file.sync();
}

// Saves the tail of FILES.BBS after the intent, then a slot that says so.
bool store_tail(File& file, std::size_t index, Slot slot, std::string_view tail,
                std::int64_t listing_size) {
  slot.sequence += 1;
  slot.phase = kTailSaved;
  slot.tail_at = slot.intent_at + slot.intent_size;
  slot.tail_size = static_cast<std::int64_t>(tail.size());
  slot.tail_sum = checksum(tail);
  slot.listing_size = listing_size;
  return write_exactly(file, slot.tail_at, tail) && store_slot(file, index, slot);
}

// The bytes of the new state of FILES.BBS from `from` to `to`: the new
// listing (read from the journal past its kept prefix), then the tail.
bool new_state_bytes(File* source, std::int64_t new_listing, std::int64_t kept_prefix,
                     std::string_view tail, std::int64_t from, std::int64_t to,
                     std::string& block) {
  block.clear();
  if (from < new_listing) {
    const std::int64_t here = std::min(to - from, new_listing - from);
    if (source == nullptr ||
        !read_bytes(*source, kJournalListingStart + from - kept_prefix, block, here)) {
      return false;
    }
  }
  const auto in_tail =
      static_cast<std::size_t>(from + static_cast<std::int64_t>(block.size()) - new_listing);
  const auto more = static_cast<std::size_t>(to - from) - block.size();
  if (more > 0) block.append(tail.substr(in_tail, more));
  return true;
}

bool copy_new_state(File& listing, File* source, std::int64_t new_listing, std::int64_t kept_prefix,
                    std::string_view tail, std::int64_t from, std::int64_t to) {
  std::string block;
  while (from < to) {
    const std::int64_t next = std::min<std::int64_t>(to, from + static_cast<std::int64_t>(kBlock));
    if (!new_state_bytes(source, new_listing, kept_prefix, tail, from, next, block) ||
        !write_exactly(listing, from, block)) {
      return false;
    }
    from = next;
  }
  return true;
}

// Brings FILES.BBS to its new state in place: its first `kept_prefix`
// bytes as they are, the rest of the `new_listing` bytes read from the
// journal, then `tail`; lines appended beyond `listing_size` meanwhile move
// down behind them. Every byte goes in its fixed place, so that a cut-off
// is done again the same way. Synced at the end.
bool apply_listing(File& listing, File& source, std::int64_t new_listing, std::int64_t kept_prefix,
                   std::string_view tail, std::int64_t listing_size) {
  const std::int64_t size = new_listing + static_cast<std::int64_t>(tail.size());
  if (size > listing_size &&
      !copy_new_state(listing, &source, new_listing, kept_prefix, tail, listing_size, size)) {
    return false;
  }
  if (!copy_new_state(listing, &source, new_listing, kept_prefix, tail, kept_prefix,
                      std::min(size, listing_size))) {
    return false;
  }
  if (size < listing_size) {
    std::int64_t kept = 0;
    std::string block;
    for (std::int64_t read_from = listing_size;;) {
      const std::int64_t now = listing.size();
      if (now < 0) return false;
      if (now <= read_from) break;
      const std::int64_t part = std::min<std::int64_t>(now - read_from, kBlock);
      if (!read_bytes(listing, read_from, block, part) ||
          !write_exactly(listing, size + kept, block)) {
        return false;
      }
      kept += part;
      read_from += part;
    }
    if (!listing.truncate(size + kept)) return false;
  }
  return listing.sync();
}

bool roll_back_directory(File& file, const DirectoryIntent& intent) {
  const std::int64_t size = file.size();
  if (size < 0) return false;
  const std::int64_t ours_end = intent.text_end + intent.length;
  // Where none of the run's bytes reached the file it is left as it is.
  // Over a Ctrl-Z ending they show by its first byte being gone (no record
  // starts with a Ctrl-Z); after the text, by the first bytes they begin
  // with, which tell them from lines another program appended.
  std::string head;
  const std::int64_t look =
      intent.trailing_ctrl_z > 0
          ? 1
          : std::min<std::int64_t>(static_cast<std::int64_t>(intent.head.size()),
                                   size - intent.text_end);
  if (look <= 0 || size <= intent.text_end || !read_bytes(file, intent.text_end, head, look)) {
    return true;
  }
  const bool ours = intent.trailing_ctrl_z > 0
                        ? head[0] != kCtrlZ
                        : head == std::string_view(intent.head).substr(0, head.size());
  if (!ours) return true;
  std::string restored(static_cast<std::size_t>(intent.trailing_ctrl_z), kCtrlZ);
  if (size > ours_end) {
    // Lines another program appended after this run's bytes stay.
    std::string after;
    if (!read_bytes(file, ours_end, after, size - ours_end)) return false;
    restored += after;
  }
  return write_exactly(file, intent.text_end, restored) &&
         file.truncate(intent.text_end + static_cast<std::int64_t>(restored.size())) && file.sync();
}

}  // namespace

int recover_legacy_journal(RunState& state) {
  PrivateFile found = state.area->open_private("FILES.QDJ", false);
  // Anything but a file of this user's alone is someone else's file.
  if (found.trust != Trust::Trusted) return 0;
  File& journal = *found.file;
  std::string bytes;
  if (!read_bytes(journal, 0, bytes, static_cast<std::int64_t>(kJournalMarker.size())) ||
      bytes != kJournalMarker) {
    return 0;
  }
  std::optional<Slot> best;
  std::size_t best_index = 0;
  for (std::size_t index = 0; index < 2; ++index) {
    if (!read_bytes(journal, kSlotsStart + static_cast<std::int64_t>(index * kSlotSize), bytes,
                    kSlotSize)) {
      continue;
    }
    const auto slot = decode(bytes);
    if (slot && (!best || slot->sequence > best->sequence)) {
      best = slot;
      best_index = index;
    }
  }
  std::optional<Intent> intent;
  if (best && read_bytes(journal, best->intent_at, bytes, best->intent_size) &&
      checksum(bytes) == best->intent_sum) {
    intent = parse_intent(bytes);
  }
  // A journal cut off as it was made changed nothing; whatever it is, it
  // is left as it is.
  if (!intent) return 0;
  if (state.test_run) {
    state.print("An interrupted run is waiting; the next run finishes it.\n");
    return 1;
  }
  if (best->phase == kPrepared) {
    // Not committed: every record the run wrote goes back out, from the
    // directory files this run names.
    for (const auto& d : intent->directories) {
      DirectoryStream* match = nullptr;
      for (DirectoryFile* mine : {&state.fms_dir, &state.dir_file}) {
        if (mine->is_open() && mine->stream->identity == d.identity) match = mine->stream.get();
      }
      if (match == nullptr) {
        state.print("An interrupted run is waiting to write to " + printable(d.path) +
                    "; name it again.\n");
        return 1;
      }
      if (!roll_back_directory(*match->target, d)) {
        state.print(match->fms ? kFmsWriteError : kDirWriteError);
        return 1;
      }
    }
  } else if (intent->end != ListingEnd::Leave) {
    // Committed: FILES.BBS is brought to its new state, when it is still
    // the file the run read.
    File& listing = state.listing->file();
    if (listing.identity() == intent->listing) {
      std::string tail;
      std::int64_t listing_size = 0;
      if (best->phase == kTailSaved && read_bytes(journal, best->tail_at, tail, best->tail_size) &&
          checksum(tail) == best->tail_sum) {
        listing_size = best->listing_size;
      } else {
        // FILES.BBS is untouched until its tail is saved, and the tail is
        // saved first here too, so a recovery cut short is done again whole.
        listing_size = listing.size();
        if (listing_size < intent->listing_read) {
          state.print(kListingWriteError);
          return 1;
        }
        if (!read_bytes(listing, intent->listing_read, tail, listing_size - intent->listing_read) ||
            !store_tail(journal, 1 - best_index, *best, tail, listing_size)) {
          state.print(kListingWriteError);
          return 1;
        }
      }
      const bool rewrite = intent->end == ListingEnd::Rewrite;
      if (!listing.writable() ||
          !apply_listing(listing, journal, rewrite ? intent->new_listing : 0,
                         rewrite ? intent->kept_prefix : 0, tail, listing_size)) {
        state.print(kListingWriteError);
        return 1;
      }
    }
  }
  const FileId id = journal.identity();
  found.file.reset();
  state.area->remove_private("FILES.QDJ", id);
  return 0;
}

}  // namespace quilldex
