#include "commit/journal.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "dos/names.h"
#include "dos/text.h"

namespace quilldex {

namespace {

constexpr std::size_t kSlotSize = 128;
constexpr std::int64_t kSlotsStart = static_cast<std::int64_t>(kJournalMarker.size());
constexpr std::string_view kMagic = "QDXJRNL1";
constexpr std::uint32_t kPrepared = 1;
constexpr std::uint32_t kCommitted = 2;
constexpr std::uint32_t kTailSaved = 3;
constexpr std::size_t kBlock = std::size_t{64} * 1024;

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

void put_text(std::string& out, std::string_view text) {
  put_u64(out, text.size());
  out.append(text);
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

std::string serialize(const Intent& intent) {
  std::string out;
  put_u64(out, intent.listing.device);
  put_u64(out, intent.listing.number);
  put_u64(out, static_cast<std::uint64_t>(intent.listing_read));
  put_u64(out, static_cast<std::uint64_t>(intent.end));
  put_u64(out, static_cast<std::uint64_t>(intent.new_listing));
  put_u64(out, static_cast<std::uint64_t>(intent.kept_prefix));
  put_u64(out, intent.directories.size());
  for (const auto& d : intent.directories) {
    put_text(out, d.path);
    put_u64(out, d.identity.device);
    put_u64(out, d.identity.number);
    put_u64(out, static_cast<std::uint64_t>(d.text_end));
    put_u64(out, static_cast<std::uint64_t>(d.trailing_ctrl_z));
    put_u64(out, static_cast<std::uint64_t>(d.length));
    put_text(out, d.head);
  }
  return out;
}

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

using Slot = Journal::Slot;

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

}  // namespace

bool read_bytes(File& file, std::int64_t at, std::string& out, std::int64_t size) {
  if (size < 0 || size > (std::int64_t{1} << 40)) return false;
  out.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  while (done < out.size()) {
    const std::int64_t got =
        file.read_at(at + static_cast<std::int64_t>(done), out.data() + done, out.size() - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

namespace {

// The bytes of the new state of FILES.BBS from `from` to `to`: the new
// listing (read from the journal) followed by the tail.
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

}  // namespace

std::string journal_path(std::string_view area_dir) { return join_path(area_dir, "FILES.QDJ"); }

bool Journal::prepare(const Intent& intent) {
  const std::string bytes = serialize(intent);
  slot_.sequence = 1;
  slot_.phase = kPrepared;
  slot_.new_listing = intent.new_listing;
  slot_.intent_at = kJournalListingStart + intent.new_listing - intent.kept_prefix;
  slot_.intent_size = static_cast<std::int64_t>(bytes.size());
  slot_.intent_sum = checksum(bytes);
  // The slot comes after the intent, and its checksum of the intent tells
  // a slot that reached the disk without it.
  if (!write_exactly(file_, slot_.intent_at, bytes)) return false;
  return store_slot(file_, 0, slot_) && host_.sync_directory(path_);
}

bool Journal::commit() {
  slot_.sequence = 2;
  slot_.phase = kCommitted;
  return store_slot(file_, 1, slot_);
}

bool Journal::save_tail(std::string_view tail, std::int64_t listing_size) {
  return store_tail(file_, 0, slot_, tail, listing_size);
}

bool apply_listing(File& listing, File* source, std::int64_t new_listing, std::int64_t kept_prefix,
                   std::string_view tail, std::int64_t listing_size,
                   const std::function<void()>& pause, bool live) {
  const std::int64_t size = new_listing + static_cast<std::int64_t>(tail.size());
  if (size > listing_size && !live) {
    // Recovery writes the same bytes in the same places, however often.
    if (!copy_new_state(listing, source, new_listing, kept_prefix, tail, listing_size, size)) {
      return false;
    }
  } else if (size > listing_size) {
    // Where the file grows, the new end goes first, in one step at the end
    // of the file, so that it lands after any line another program was
    // appending, and lines appended from then on land after it.
    std::string growth;
    if (!new_state_bytes(source, new_listing, kept_prefix, tail, listing_size, size, growth)) {
      return false;
    }
    const std::int64_t landed = listing.append(growth.data(), growth.size());
    if (landed < listing_size) return false;
    if (landed > listing_size) {
      // Lines appended just before it stand between: they move after it.
      std::string between;
      if (!read_bytes(listing, listing_size, between, landed - listing_size) ||
          !write_exactly(listing, listing_size, growth) || !write_exactly(listing, size, between)) {
        return false;
      }
    }
  }
  if (!copy_new_state(listing, source, new_listing, kept_prefix, tail, kept_prefix,
                      std::min(size, listing_size))) {
    return false;
  }
  if (size < listing_size) {
    // Lines appended after `listing_size` move down behind the new state
    // before the old bytes after it are cut off.
    std::int64_t kept = 0;
    std::int64_t read_from = listing_size;
    std::string block;
    int waits = 0;
    for (;;) {
      const std::int64_t now = listing.size();
      if (now < 0) return false;
      if (now <= read_from) {
        // What was moved ends inside a line another program is still
        // writing: its end is waited for, so that the cut leaves it whole.
        if (!block.empty() && block.back() != '\n' && waits < 100 && pause) {
          ++waits;
          pause();
          continue;
        }
        break;
      }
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

bool start_journal(File& journal) {
  std::string header(static_cast<std::size_t>(kJournalListingStart), '\0');
  header.replace(0, kJournalMarker.size(), kJournalMarker);
  return write_exactly(journal, 0, header);
}

Recovery recover(Host& host, File& listing, const std::string& path) {
  auto journal = host.open_update(path);
  if (!journal) return Recovery::Nothing;
  // A file of this name that is not a journal is someone's file: it stays,
  // and a run that needs its journal then refuses. One that holds only the
  // start of the marker, or nothing, is a journal cut off as it was made.
  const std::int64_t journal_size = journal->size();
  if (journal_size < 0) return Recovery::Failed;
  const auto marker_size = static_cast<std::int64_t>(kJournalMarker.size());
  std::string marker;
  if (!read_bytes(*journal, 0, marker, std::min(journal_size, marker_size))) {
    return Recovery::Failed;
  }
  if (!kJournalMarker.starts_with(marker) ||
      (marker.size() == kJournalMarker.size() && marker != kJournalMarker)) {
    return Recovery::Nothing;
  }
  std::optional<Slot> best;
  std::size_t best_index = 0;
  std::string bytes;
  for (std::size_t index = 0; index < 2; ++index) {
    if (!read_bytes(*journal, kSlotsStart + static_cast<std::int64_t>(index * kSlotSize), bytes,
                    kSlotSize)) {
      continue;
    }
    const auto found = decode(bytes);
    if (found && (!best || found->sequence > best->sequence)) {
      best = found;
      best_index = index;
    }
  }
  std::optional<Intent> intent;
  if (best && read_bytes(*journal, best->intent_at, bytes, best->intent_size) &&
      checksum(bytes) == best->intent_sum) {
    intent = parse_intent(bytes);
  }
  // Without a valid intent nothing was changed yet: the journal just goes.
  if (intent && best->phase == kPrepared) {
    // Not committed: every record the run wrote goes back out.
    for (const auto& d : intent->directories) {
      auto file = host.open_update(d.path);
      if (!file || file->identity() != d.identity) continue;
      if (!roll_back_directory(*file, d)) return Recovery::Failed;
    }
  } else if (intent && intent->end != ListingEnd::Leave && listing.identity() == intent->listing) {
    // Committed: FILES.BBS is brought to its new state.
    if (!listing.writable()) return Recovery::Failed;
    std::string tail;
    std::int64_t listing_size = 0;
    // A slot whose tail did not reach the disk with it was written before
    // FILES.BBS was touched, so the tail is read again as for a commit.
    if (best->phase == kTailSaved && read_bytes(*journal, best->tail_at, tail, best->tail_size) &&
        checksum(tail) == best->tail_sum) {
      listing_size = best->listing_size;
    } else {
      // FILES.BBS is untouched until its tail is saved, and the tail is
      // saved first here too, so a recovery cut short is done again whole.
      listing_size = listing.size();
      if (listing_size < intent->listing_read ||
          !read_bytes(listing, intent->listing_read, tail, listing_size - intent->listing_read) ||
          !store_tail(*journal, 1 - best_index, *best, tail, listing_size)) {
        return Recovery::Failed;
      }
    }
    const bool rewrite = intent->end == ListingEnd::Rewrite;
    if (!apply_listing(
            listing, journal.get(), rewrite ? intent->new_listing : 0,
            rewrite ? intent->kept_prefix : 0, tail, listing_size, [&host] { host.pause(); },
            false)) {
      return Recovery::Failed;
    }
  }
  journal.reset();
  return host.remove_file(path) ? Recovery::Done : Recovery::Failed;
}

}  // namespace quilldex
