// Journals that quilldex 0.3.0 left, FILES.BBS.QDJ beside FILES.BBS: a
// run of that version cut off after its commit is finished as that
// version finished it, then the journal goes. Its format and its way of
// bringing each file to its plan are kept here as they were, for that one
// purpose; runs of this version keep their journals otherwise (see
// commit/journal.h).
#include "commit/legacy_v3.h"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "commit/commit.h"
#include "commit/hash.h"
#include "dos/names.h"
#include "dos/text.h"

namespace quilldex {

namespace v3 {

namespace {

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
inline constexpr std::int64_t kMostUndoBytes = std::int64_t{64} * 1024;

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
  Journal(Folder& folder, std::string path, std::unique_ptr<File> file)
      : folder_(folder), path_(std::move(path)), file_(std::move(file)) {}

  File& file() { return *file_; }
  [[nodiscard]] const std::string& path() const { return path_; }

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

  Folder& folder_;
  std::string path_;
  std::unique_ptr<File> file_;
  std::uint64_t sequence_ = 0;
  std::size_t slot_ = 0;  // the slot that names the version in force
};

/// How a DOS text file ends: where its text ends, before the Ctrl-Z bytes
/// that end most DOS files, and whether that text ends in a line end.
struct TextEnd {
  std::int64_t size = 0;
  std::int64_t text_end = 0;
  std::int64_t ctrl_z = 0;      // Ctrl-Z bytes after the text
  bool needs_line_end = false;  // the last line lacks its line end
};

/// How the file ends in its first `size` bytes; nothing after a read error.
std::optional<TextEnd> learn_ending(File& file, std::int64_t size);

/// What it takes to bring a file to its plan, given what it holds now.
struct Resolution {
  enum Kind {
    Write,   // write the plan's first `write_length` bytes; keep what lies from `keep_from`
    Replan,  // bytes must move: the journal first gains `draft`, a plan to apply instead
    Skip,    // the file is not what the plan knew: it is left as it is
    Refuse,  // the plan would write over bytes it does not carry: no run wrote it
  };
  Kind kind = Skip;
  std::int64_t write_length = 0;
  // Where, in the file as it is, the bytes kept after the plan's begin:
  // at the plan's end (they stay), or the file's size (nothing is kept,
  // and the file is cut after the bytes written).
  std::int64_t keep_from = 0;
  // Where the file is cut after all, when Ctrl-Z bytes the plan replaced
  // trail what is kept; -1: it is not.
  std::int64_t cut_to = -1;
  Draft draft;
};

/// What the file `target` holds against its plan, after any cut and
/// whatever other programs did since: the plan's own bytes, zeros, the
/// bytes it replaces (known by their hashes), and what others wrote.
/// Bytes that are neither the plan's, nor zeros, nor those it replaces are
/// never overwritten or removed: at most they move, whole, behind others.
std::optional<Resolution> resolve(const Plan& plan, File& target, Journal& journal);

/// True when `target` is as the plan found it: its size the plan's base,
/// and the bytes the plan replaces as they were. What a live run checks
/// before it writes.
bool unchanged_since_planned(const Plan& plan, File& target, Journal& journal);

/// Writes a resolution of kind Write and syncs the file. A growth of at
/// most a megabyte goes on in one append; should another program have
/// written first, it comes back out and the result is a Skip with
/// keep_from -1: the file must be looked at again. Nothing on a failed
/// write or sync.
std::optional<Resolution> apply_write(const Plan& plan, const Resolution& how, File& target,
                                      Journal& journal);

/// Brings FILES.BBS, as the plan found it, to its plan while other
/// programs may be appending to it: lines they appended since the plan was
/// made, or append meanwhile, move behind the plan's bytes; a growth of at
/// most a megabyte goes on in one append, so that a line appended at that
/// moment lands behind it, or before it, never in it. Lines moved so are
/// not in the journal: only a cut-off in that moment can lose or double
/// them. Synced. False on a failed write or sync.
bool apply_listing_live(const Plan& plan, File& target, Journal& journal);

namespace {

constexpr std::int64_t kSlotSize = 512;
constexpr std::int64_t kFirstBody = 2 * kSlotSize;
constexpr std::string_view kSlotMagic = "QDXSLOT1";
constexpr std::string_view kBodyMagic = "QDXBODY1";
constexpr std::size_t kBlock = std::size_t{64} * 1024;
// Bounds on what a journal may claim, so that a damaged one costs little.
constexpr std::uint64_t kMostPlans = 8;
constexpr std::uint64_t kLongestName = 4096;

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint64_t get_u64(std::string_view bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    v |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  }
  return v;
}

// How many hashes a plan holds: one a piece of [at, base).
std::int64_t hash_count(const Plan& plan) {
  return plan.base <= plan.at ? 0 : grid_index(plan, plan.base);
}

// Writes a version's body in order, with its checksum, in large blocks.
class BodyWriter {
 public:
  BodyWriter(File& file, std::int64_t at) : file_(file), at_(at), start_(at) {}
  void add(std::string_view bytes) {
    hash_.add(bytes);
    buffer_.append(bytes);
    if (buffer_.size() >= kBlock) flush();
  }
  void add_u64(std::uint64_t v) {
    std::string bytes;
    put_u64(bytes, v);
    add(bytes);
  }
  bool flush() {
    if (!buffer_.empty()) {
      ok_ = ok_ && write_bytes(file_, at_, buffer_);
      at_ += static_cast<std::int64_t>(buffer_.size());
      buffer_.clear();
    }
    return ok_;
  }
  // Where the next byte added lands.
  [[nodiscard]] std::int64_t offset() const {
    return at_ + static_cast<std::int64_t>(buffer_.size());
  }
  [[nodiscard]] std::int64_t length() const { return offset() - start_; }
  [[nodiscard]] std::uint64_t checksum() const { return hash_.value(); }
  void fail() { ok_ = false; }

 private:
  File& file_;
  std::int64_t at_;
  std::int64_t start_;
  std::string buffer_;
  Hash64 hash_;
  bool ok_ = true;
};

// Reads a version's body in order.
class BodyReader {
 public:
  BodyReader(File& file, std::int64_t at, std::int64_t end) : file_(file), at_(at), end_(end) {}
  bool take(std::int64_t size, std::string& out) {
    if (size < 0 || size > end_ - at_ || !read_bytes(file_, at_, out, size)) return false;
    at_ += size;
    return true;
  }
  std::optional<std::uint64_t> u64() {
    std::string bytes;
    if (!take(8, bytes)) return std::nullopt;
    return get_u64(bytes);
  }
  bool skip(std::int64_t size) {
    if (size < 0 || size > end_ - at_) return false;
    at_ += size;
    return true;
  }
  [[nodiscard]] std::int64_t offset() const { return at_; }

 private:
  File& file_;
  std::int64_t at_;
  std::int64_t end_;
};

struct Slot {
  std::uint64_t sequence = 0;
  std::int64_t body_at = 0;
  std::int64_t body_length = 0;
  std::uint64_t body_checksum = 0;
};

std::string encode_slot(const Slot& slot) {
  std::string out(kSlotMagic);
  put_u64(out, slot.sequence);
  put_u64(out, static_cast<std::uint64_t>(slot.body_at));
  put_u64(out, static_cast<std::uint64_t>(slot.body_length));
  put_u64(out, slot.body_checksum);
  put_u64(out, hash64(out));
  out.resize(static_cast<std::size_t>(kSlotSize), '\0');
  return out;
}

std::optional<Slot> decode_slot(std::string_view bytes) {
  constexpr std::size_t kFields = 8 + 4 * 8;
  if (bytes.size() < kFields + 8 || !bytes.starts_with(kSlotMagic)) return std::nullopt;
  if (get_u64(bytes.substr(kFields)) != hash64(bytes.substr(0, kFields))) return std::nullopt;
  Slot slot;
  slot.sequence = get_u64(bytes.substr(8));
  slot.body_at = static_cast<std::int64_t>(get_u64(bytes.substr(16)));
  slot.body_length = static_cast<std::int64_t>(get_u64(bytes.substr(24)));
  slot.body_checksum = get_u64(bytes.substr(32));
  if (slot.sequence == 0 || slot.body_at < kFirstBody || slot.body_length < 0) return std::nullopt;
  return slot;
}

// Streams a version's body through its checksum.
bool body_checks_out(File& file, const Slot& slot) {
  Hash64 hash;
  std::string block;
  for (std::int64_t at = 0; at < slot.body_length;) {
    const std::int64_t want = std::min<std::int64_t>(slot.body_length - at, kBlock);
    if (!read_bytes(file, slot.body_at + at, block, want)) return false;
    hash.add(block);
    at += want;
  }
  return hash.value() == slot.body_checksum;
}

std::optional<std::vector<Plan>> parse_body(File& file, const Slot& slot) {
  BodyReader in(file, slot.body_at, slot.body_at + slot.body_length);
  std::string magic;
  if (!in.take(static_cast<std::int64_t>(kBodyMagic.size()), magic) || magic != kBodyMagic) {
    return std::nullopt;
  }
  const auto count = in.u64();
  if (!count || *count > kMostPlans) return std::nullopt;
  std::vector<Plan> plans;
  for (std::uint64_t i = 0; i < *count; ++i) {
    std::array<std::uint64_t, 12> v{};
    for (auto& field : v) {
      const auto got = in.u64();
      if (!got) return std::nullopt;
      field = *got;
    }
    Plan p;
    if (v[0] != static_cast<std::uint64_t>(Role::Listing) &&
        v[0] != static_cast<std::uint64_t>(Role::Directory)) {
      return std::nullopt;
    }
    p.role = static_cast<Role>(v[0]);
    p.file = FileId{v[1], v[2]};
    p.at = static_cast<std::int64_t>(v[3]);
    p.base = static_cast<std::int64_t>(v[4]);
    p.length = static_cast<std::int64_t>(v[5]);
    p.records_at = static_cast<std::int64_t>(v[6]);
    p.records_length = static_cast<std::int64_t>(v[7]);
    p.ctrl_z = v[8] != 0;
    p.undoable = v[9] != 0;
    const std::uint64_t hashes = v[10];
    const std::uint64_t name_size = v[11];
    if (p.at < 0 || p.base < 0 || p.length < 0 || p.records_at < 0 || p.records_length < 0 ||
        p.records_at > p.length || p.records_length > p.length - p.records_at ||
        hashes != static_cast<std::uint64_t>(hash_count(p)) ||
        (p.undoable && p.base - p.at > kMostUndoBytes) || name_size > kLongestName ||
        !in.take(static_cast<std::int64_t>(name_size), p.name)) {
      return std::nullopt;
    }
    p.hashes_at = in.offset();
    if (!in.skip(static_cast<std::int64_t>(hashes) * 8)) return std::nullopt;
    p.undo_at = in.offset();
    if (p.undoable && !in.skip(p.base - p.at)) return std::nullopt;
    p.content_at = in.offset();
    if (!in.skip(p.length)) return std::nullopt;
    plans.push_back(std::move(p));
  }
  return plans;
}

}  // namespace

std::int64_t grid_next(const Plan& plan, std::int64_t x) {
  std::int64_t next = (x / kPage + 1) * kPage;
  if (x < plan.base) next = std::min(next, plan.base);
  if (x < plan.end()) next = std::min(next, plan.end());
  return next;
}

std::int64_t grid_index(const Plan& plan, std::int64_t x) {
  // Every edge in (at, x] starts a piece: the pages', then the two ends,
  // counted once where they meet.
  std::int64_t n = x / kPage - plan.at / kPage;
  const auto cuts = [&](std::int64_t edge) {
    return edge > plan.at && edge <= x && edge % kPage != 0;
  };
  if (cuts(plan.base)) ++n;
  if (plan.end() != plan.base && cuts(plan.end())) ++n;
  return n;
}

std::optional<std::vector<Plan>> Journal::write_version(std::vector<Draft>& drafts, std::int64_t at,
                                                        std::size_t slot, bool first) {
  BodyWriter out(*file_, at);
  out.add(kBodyMagic);
  out.add_u64(drafts.size());
  std::vector<Plan> plans;
  std::string block;
  for (Draft& d : drafts) {
    Plan& p = d.plan;
    const std::int64_t hashes = hash_count(p);
    for (const std::uint64_t field :
         {static_cast<std::uint64_t>(p.role), p.file.device, p.file.number,
          static_cast<std::uint64_t>(p.at), static_cast<std::uint64_t>(p.base),
          static_cast<std::uint64_t>(p.length), static_cast<std::uint64_t>(p.records_at),
          static_cast<std::uint64_t>(p.records_length), std::uint64_t{p.ctrl_z},
          std::uint64_t{p.undoable}, static_cast<std::uint64_t>(hashes),
          static_cast<std::uint64_t>(p.name.size())}) {
      out.add_u64(field);
    }
    out.add(p.name);
    const std::int64_t hashes_from = p.hashes_at;
    p.hashes_at = out.offset();
    if (d.replaced) {
      if (static_cast<std::int64_t>(d.replaced->size()) != p.base - p.at) return std::nullopt;
      for (std::int64_t from = p.at; from < p.base;) {
        const std::int64_t to = grid_next(p, from);
        out.add_u64(hash64(std::string_view(*d.replaced)
                               .substr(static_cast<std::size_t>(from - p.at),
                                       static_cast<std::size_t>(to - from))));
        from = to;
      }
    } else if (d.target != nullptr) {
      // A hash of each piece of the bytes the plan replaces, as they are,
      // read as many whole pieces to a block as it holds.
      for (std::int64_t from = p.at; from < p.base;) {
        std::int64_t until = grid_next(p, from);
        while (until < p.base) {
          const std::int64_t next = grid_next(p, until);
          if (next - from > static_cast<std::int64_t>(kBlock)) break;
          until = next;
        }
        if (!read_bytes(*d.target, from, block, until - from)) {
          d.unreadable = d.target;
          return std::nullopt;
        }
        for (std::int64_t x = from; x < until;) {
          const std::int64_t y = grid_next(p, x);
          out.add_u64(hash64(std::string_view(block).substr(static_cast<std::size_t>(x - from),
                                                            static_cast<std::size_t>(y - x))));
          x = y;
        }
        from = until;
      }
    } else if (d.journal_hashes != nullptr) {
      if (!read_bytes(*d.journal_hashes, hashes_from, block, hashes * 8)) return std::nullopt;
      out.add(block);
    } else if (hashes > 0) {
      return std::nullopt;
    }
    // An undoable plan keeps the bytes it replaces.
    const std::int64_t undo_from = p.undo_at;
    p.undoable = p.undoable && p.base - p.at <= kMostUndoBytes;
    p.undo_at = out.offset();
    if (p.undoable && d.replaced) {
      out.add(*d.replaced);
    } else if (p.undoable) {
      File* source = d.target != nullptr ? d.target : d.journal_hashes;
      const std::int64_t from = d.target != nullptr ? p.at : undo_from;
      if (source == nullptr || !read_bytes(*source, from, block, p.base - p.at)) {
        d.unreadable = source;
        return std::nullopt;
      }
      out.add(block);
    }
    p.content_at = out.offset();
    std::int64_t written = 0;
    for (const Piece& piece : d.pieces) {
      if (piece.file == nullptr) {
        out.add(piece.bytes);
        written += static_cast<std::int64_t>(piece.bytes.size());
        continue;
      }
      for (std::int64_t done = 0; done < piece.size;) {
        const std::int64_t want = std::min<std::int64_t>(piece.size - done, kBlock);
        if (!read_bytes(*piece.file, piece.at + done, block, want)) {
          d.unreadable = piece.file;
          return std::nullopt;
        }
        out.add(block);
        done += want;
      }
      written += piece.size;
    }
    if (written != p.length) return std::nullopt;
    plans.push_back(p);
  }
  if (!out.flush()) return std::nullopt;
  const Slot named{sequence_ + 1, at, out.length(), out.checksum()};
  // The first version goes out with its slot and one sync: a slot that
  // reached the disk without its body fails the body's checksum. A later
  // version must be on the disk before a slot names it, as the version
  // before it still counts until then.
  if (!first && !file_->sync()) return std::nullopt;
  if (!write_bytes(*file_, static_cast<std::int64_t>(slot) * kSlotSize, encode_slot(named)) ||
      !file_->sync()) {
    return std::nullopt;
  }
  sequence_ = named.sequence;
  slot_ = slot;
  return plans;
}

std::optional<std::vector<Plan>> Journal::write_next(std::vector<Draft>& drafts) {
  const std::int64_t size = file_->size();
  if (size < 0) return std::nullopt;
  // Each version starts on a sector of its own, after everything before it.
  const std::int64_t at = std::max(kFirstBody, (size + kSlotSize - 1) / kSlotSize * kSlotSize);
  return write_version(drafts, at, 1 - slot_, false);
}

std::optional<std::vector<Plan>> Journal::read() {
  std::vector<std::pair<Slot, std::size_t>> slots;
  std::string bytes;
  for (std::size_t index = 0; index < 2; ++index) {
    if (!read_bytes(*file_, static_cast<std::int64_t>(index) * kSlotSize, bytes, kSlotSize)) {
      continue;
    }
    if (const auto slot = decode_slot(bytes)) slots.emplace_back(*slot, index);
  }
  std::sort(slots.begin(), slots.end(),
            [](const auto& a, const auto& b) { return a.first.sequence > b.first.sequence; });
  for (const auto& [slot, index] : slots) {
    if (!body_checks_out(*file_, slot)) continue;
    auto plans = parse_body(*file_, slot);
    if (!plans) continue;
    sequence_ = slot.sequence;
    slot_ = index;
    return plans;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> Journal::old_hash(const Plan& plan, std::int64_t index) {
  std::string bytes;
  if (index < 0 || index >= hash_count(plan) ||
      !read_bytes(*file_, plan.hashes_at + index * 8, bytes, 8)) {
    return std::nullopt;
  }
  return get_u64(bytes);
}

bool Journal::replaced_bytes(const Plan& plan, std::string& out) {
  return plan.undoable && read_bytes(*file_, plan.undo_at, out, plan.base - plan.at);
}

bool Journal::new_bytes(const Plan& plan, std::int64_t offset, std::int64_t size,
                        std::string& out) {
  if (offset < 0 || size < 0 || offset + size > plan.length) return false;
  return read_bytes(*file_, plan.content_at + offset, out, size);
}

bool Journal::remove() {
  const FileId id = file_->identity();
  file_.reset();
  return folder_.remove_private(path_, id);
}

namespace {

constexpr std::int64_t kPlanBlock = std::int64_t{64} * 1024;
constexpr std::int64_t kTailBlock = 4096;
// A growth up to this size goes on in one append.
constexpr std::int64_t kLargestAppend = std::int64_t{1} << 20;
// How often the end of FILES.BBS is looked at for lines appended while the
// run moves those appended before.
constexpr int kMostLooks = 16;
constexpr std::string_view kCrLf = "\r\n";

bool all_zero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

// Reads the plan's target, the journal's copy of the plan, and compares.
class Examiner {
 public:
  // A piece torn by a write cut short is taken for the plan's only when it
  // ends by `torn_limit`.
  Examiner(const Plan& plan, File& target, Journal& journal, std::int64_t size,
           std::int64_t torn_limit)
      : plan_(plan), target_(target), journal_(journal), size_(size), torn_limit_(torn_limit) {}

  // Whether every piece of [from, to) holds the plan's bytes, zeros, or the
  // bytes the plan replaces; each must be there in full. nullopt after a
  // read error.
  std::optional<bool> holds_plan_or_old(std::int64_t from, std::int64_t to) {
    for (std::int64_t x = piece_start(from); x < to;) {
      const std::int64_t y = std::min(to, grid_next(plan_, x));
      const auto ok = piece_ok(x, y, true);
      if (!ok || !*ok) return ok;
      x = y;
    }
    return true;
  }

  // Whether every piece of [from, to) holds the bytes the plan replaces.
  std::optional<bool> holds_old(std::int64_t from, std::int64_t to) {
    for (std::int64_t x = piece_start(from); x < to;) {
      const std::int64_t y = std::min(to, grid_next(plan_, x));
      const auto ok = piece_ok(x, y, false);
      if (!ok || !*ok) return ok;
      x = y;
    }
    return true;
  }

  // Whether the plan carries every byte it would write over. A run's first
  // plan for a directory file replaces its Ctrl-Z ending and nothing else;
  // a plan drawn again replaces the run's own bytes, zeros, and bytes of
  // another program's that it moves, so where a piece of [at, base) still
  // holds the bytes the plan replaces, those that are not Ctrl-Z or zeros
  // must stand in the plan's own bytes, run by run. A journal made to
  // write over a board's records does not pass.
  std::optional<bool> carries_what_it_replaces() {
    std::string replaced;
    if (journal_.version() == 1) {
      if (!journal_.replaced_bytes(plan_, replaced)) return plan_.base == plan_.at;
      return std::all_of(replaced.begin(), replaced.end(), [](char c) { return c == kCtrlZ; });
    }
    for (std::int64_t x = plan_.at; x < plan_.base && x < size_;) {
      const std::int64_t y = std::min(grid_next(plan_, x), size_);
      const auto old = piece_ok(x, y, false);
      if (!old) return std::nullopt;
      if (*old) {
        std::string_view rest = here_;
        while (!rest.empty()) {
          const std::size_t start = rest.find_first_not_of(std::string_view("\x1A\0", 2));
          if (start == std::string_view::npos) break;
          rest.remove_prefix(start);
          // The longest run from here that the plan holds, then the next:
          // its length found by doubling, then halving.
          std::size_t held = 0;
          std::size_t not_held = rest.size() + 1;
          for (std::size_t n = 1; held + 1 < not_held;) {
            const auto found = plan_contains(std::string(rest.substr(0, n)));
            if (!found) return std::nullopt;
            (*found ? held : not_held) = n;
            n = not_held > rest.size() ? std::min(rest.size(), n * 2) : (held + not_held) / 2;
            if (n == held) break;
          }
          const std::size_t run = held;
          if (run == 0) return false;
          rest.remove_prefix(run);
        }
      }
      x = y;
    }
    return true;
  }

  // Where, from `from` on, the file stops holding the plan's own bytes or
  // zeros: the end of a growth that a failed write left in part.
  std::optional<std::int64_t> own_bytes_end(std::int64_t from) {
    const std::int64_t end = std::min(size_, plan_.end());
    for (std::int64_t x = from; x < end;) {
      const std::int64_t y = std::min(end, x + kPlanBlock);
      if (!read_bytes(target_, x, here_, y - x) ||
          !journal_.new_bytes(plan_, x - plan_.at, y - x, theirs_)) {
        return std::nullopt;
      }
      for (std::size_t i = 0; i < here_.size(); ++i) {
        if (here_[i] != theirs_[i] && here_[i] != '\0') return x + static_cast<std::int64_t>(i);
      }
      x = y;
    }
    return std::max(from, end);
  }

 private:
  // Whether `segment` stands in the plan's new bytes.
  std::optional<bool> plan_contains(const std::string& segment) {
    const auto n = static_cast<std::int64_t>(segment.size());
    constexpr std::int64_t kSearch = std::int64_t{1} << 20;
    std::string block;
    for (std::int64_t at = 0; at + n <= plan_.length; at += kSearch) {
      const std::int64_t want = std::min(plan_.length - at, kSearch + n - 1);
      if (!journal_.new_bytes(plan_, at, want, block)) return std::nullopt;
      if (block.find(segment) != std::string::npos) return true;
    }
    return false;
  }

  // The start of the piece of the grid that holds `x`: pieces are told
  // apart whole, never in part.
  [[nodiscard]] std::int64_t piece_start(std::int64_t x) const {
    std::int64_t start = std::max(plan_.at, x / kPage * kPage);
    for (const std::int64_t edge : {plan_.base, plan_.end()}) {
      if (edge > start && edge <= x) start = edge;
    }
    return std::min(start, x);
  }

  std::optional<bool> piece_ok(std::int64_t x, std::int64_t y, bool plan_or_zero) {
    if (y > size_) return false;
    if (!read_bytes(target_, x, here_, y - x)) return std::nullopt;
    if (plan_or_zero) {
      if (all_zero(here_)) return true;
      if (x >= plan_.at && y <= plan_.end()) {
        if (!journal_.new_bytes(plan_, x - plan_.at, y - x, theirs_)) return std::nullopt;
        if (here_ == theirs_) return true;
      }
    }
    if (y <= plan_.base && x >= plan_.at) {
      const auto old = journal_.old_hash(plan_, grid_index(plan_, x));
      if (!old) return std::nullopt;
      if (hash64(here_) == *old) return true;
    }
    // A run stopped in the middle of a write leaves one piece, of those it
    // wrote over, that begins with the plan's bytes and goes on with what
    // was there: the one write then under way ended there. What was there
    // is known for a directory file's few replaced bytes; FILES.BBS, which
    // others only append to, is taken at its word.
    if (plan_or_zero && x >= plan_.at && y <= torn_limit_ && y <= plan_.base &&
        (torn_at_ < 0 || torn_at_ == x)) {
      const std::int64_t n = std::min(y, plan_.end()) - x;
      if (!journal_.new_bytes(plan_, x - plan_.at, n, theirs_)) return std::nullopt;
      std::size_t same = 0;
      while (same < theirs_.size() && here_[same] == theirs_[same]) ++same;
      bool rest_as_was = plan_.role == Role::Listing;
      std::string replaced;
      if (plan_.role == Role::Directory && journal_.replaced_bytes(plan_, replaced)) {
        const auto from = static_cast<std::size_t>(x - plan_.at) + same;
        rest_as_was = std::string_view(here_).substr(same) ==
                      std::string_view(replaced).substr(from, here_.size() - same);
      }
      if (same > 0 && rest_as_was) {
        torn_at_ = x;
        return true;
      }
    }
    return false;
  }

  const Plan& plan_;
  File& target_;
  Journal& journal_;
  std::int64_t size_;
  std::int64_t torn_limit_;
  std::string here_;
  std::string theirs_;
  std::int64_t torn_at_ = -1;
};

Resolution write_then_keep(std::int64_t write_length, std::int64_t keep_from) {
  Resolution r;
  r.kind = Resolution::Write;
  r.write_length = write_length;
  r.keep_from = keep_from;
  return r;
}

Resolution replan(Draft draft) {
  Resolution r;
  r.kind = Resolution::Replan;
  r.draft = std::move(draft);
  return r;
}

// A new plan for `plan.file`, from `at`, over the file as it is now.
Draft redraft(const Plan& plan, File& target, std::int64_t at, std::int64_t size) {
  Draft d;
  d.plan = plan;
  d.plan.at = at;
  d.plan.base = size;
  d.plan.undoable = plan.role == Role::Directory;
  d.target = &target;
  return d;
}

// How many bytes of a line end begin `bytes`: another program that found
// the plan's bytes, torn or as zeros, where its text ended, ended that
// line first; once they are gone, so is the need for it.
std::int64_t leading_line_end(std::string_view bytes) {
  if (bytes.starts_with("\r\n")) return 2;
  return bytes.starts_with("\n") ? 1 : 0;
}

Piece of_file(File& file, std::int64_t at, std::int64_t size) { return Piece{&file, at, size, {}}; }
Piece literal(std::string_view bytes) { return Piece{nullptr, 0, 0, std::string(bytes)}; }

std::int64_t length_of(const std::vector<Piece>& pieces) {
  std::int64_t n = 0;
  for (const Piece& p : pieces)
    n += p.file != nullptr ? p.size : static_cast<std::int64_t>(p.bytes.size());
  return n;
}

// The plan for a directory file whose own bytes are not where the plan put
// them: what another program wrote, from `from`, stays where it is or
// moves to where the plan began, and the records follow its text.
std::optional<Resolution> records_after(const Plan& plan, File& target, Journal& journal,
                                        std::int64_t from, std::int64_t size) {
  File& kept = journal.file();
  if (size < plan.at) {
    // The file was cut back below where the records were to go: they go
    // where its text ends now.
    const auto ending = learn_ending(target, size);
    if (!ending) return std::nullopt;
    Draft d = redraft(plan, target, ending->text_end, size);
    if (ending->needs_line_end) d.pieces.push_back(literal(kCrLf));
    d.plan.records_at = length_of(d.pieces);
    d.pieces.push_back(of_file(kept, plan.content_at + plan.records_at, plan.records_length));
    d.plan.ctrl_z = ending->ctrl_z > 0 || plan.ctrl_z;
    if (d.plan.ctrl_z) d.pieces.push_back(literal("\x1A"));
    d.plan.length = length_of(d.pieces);
    return replan(std::move(d));
  }
  // Another program's bytes, without the Ctrl-Z bytes that end them, nor
  // the plan's own growth where a run appended it after them and was cut
  // off before it took it back.
  std::int64_t text_end = size;
  std::string block;
  const std::int64_t growth = plan.end() - plan.base;
  if (growth > 0 && growth <= kLargestAppend && size - from >= growth) {
    std::string ours;
    if (!read_bytes(target, size - growth, block, growth) ||
        !journal.new_bytes(plan, plan.length - growth, growth, ours)) {
      return std::nullopt;
    }
    if (block == ours) text_end = size - growth;
  }
  const std::int64_t theirs_and_endings = text_end;
  while (text_end > from) {
    const std::int64_t want = std::min<std::int64_t>(text_end - from, kTailBlock);
    if (!read_bytes(target, text_end - want, block, want)) return std::nullopt;
    std::int64_t i = want;
    while (i > 0 && block[static_cast<std::size_t>(i - 1)] == kCtrlZ) --i;
    text_end -= want - i;
    if (i > 0) break;
  }
  const std::int64_t theirs = text_end - from;
  if (from == plan.at && from == size) return write_then_keep(plan.length, size);
  Draft d = redraft(plan, target, plan.at, size);
  // What stood before the plan's start still needs the line end the plan
  // gave it, unless another program's bytes stay where they are after it.
  if (from > plan.at || theirs == 0) {
    d.pieces.push_back(of_file(kept, plan.content_at, plan.records_at));
  }
  if (theirs > 0) {
    std::string first;
    std::string last;
    if (!read_bytes(target, from, first, std::min<std::int64_t>(theirs, 2)) ||
        !read_bytes(target, text_end - 1, last, 1)) {
      return std::nullopt;
    }
    // Moved onto the plan's start, after text that ended its line.
    const std::int64_t skip = from > plan.at && plan.records_at == 0 ? leading_line_end(first) : 0;
    d.pieces.push_back(of_file(target, from + skip, theirs - skip));
    if (last[0] != '\n') d.pieces.push_back(literal(kCrLf));
  }
  d.plan.records_at = length_of(d.pieces);
  d.pieces.push_back(of_file(kept, plan.content_at + plan.records_at, plan.records_length));
  // The file ends as it did before the records, with a Ctrl-Z when it or
  // what was written after it ended so.
  d.plan.ctrl_z = text_end < theirs_and_endings || plan.ctrl_z;
  if (d.plan.ctrl_z) d.pieces.push_back(literal("\x1A"));
  d.plan.length = length_of(d.pieces);
  return replan(std::move(d));
}

// Where the bytes that follow the plan's own are another program's: past
// those the plan replaces, where they still stand as they were after its
// own, else right after its own.
std::optional<std::int64_t> past_replaced(Examiner& look, const Plan& plan, std::int64_t size) {
  if (plan.base <= plan.end() || size < plan.base) return plan.end();
  const auto old = look.holds_old(plan.end(), plan.base);
  if (!old) return std::nullopt;
  return *old ? plan.base : plan.end();
}

std::optional<Resolution> resolve_directory(const Plan& plan, File& target, Journal& journal,
                                            std::int64_t size) {
  const std::int64_t records_end = plan.end() - (plan.ctrl_z ? 1 : 0);
  Examiner look(plan, target, journal, size, records_end);
  const auto honest = look.carries_what_it_replaces();
  if (!honest) return std::nullopt;
  if (!*honest) {
    Resolution refused;
    refused.kind = Resolution::Refuse;
    return refused;
  }
  // The plan's bytes are in place, in part perhaps as zeros, or as the
  // bytes they replace: it is written again over them.
  const auto placed = look.holds_plan_or_old(plan.at, records_end);
  if (!placed) return std::nullopt;
  if (size >= records_end && *placed) {
    if (!plan.ctrl_z) {
      // Past the plan's bytes and those it replaces: another program's.
      const auto beyond_at = past_replaced(look, plan, size);
      if (!beyond_at) return std::nullopt;
      const std::int64_t beyond = *beyond_at;
      if (size <= beyond) return write_then_keep(plan.length, size);
      // They stay where they are; unless it found the records' end torn or
      // zeroed, and ended that line first: then they move down onto the
      // records' own line end.
      std::string seen;
      if (!read_bytes(target, beyond - 1, seen, std::min<std::int64_t>(3, size - beyond + 1))) {
        return std::nullopt;
      }
      const std::int64_t skip = seen[0] != '\n' ? leading_line_end(seen.substr(1)) : 0;
      if (skip == 0 && beyond == plan.end()) return write_then_keep(plan.length, plan.end());
      Draft d = redraft(plan, target, plan.at, size);
      d.pieces.push_back(of_file(journal.file(), plan.content_at, plan.length));
      d.pieces.push_back(of_file(target, beyond + skip, size - beyond - skip));
      d.plan.length = length_of(d.pieces);
      return replan(std::move(d));
    }
    // The Ctrl-Z the plan puts after the records: its own, as it was, a
    // zero; or another program's bytes, written over it.
    std::string slot;
    if (size > records_end && !read_bytes(target, records_end, slot, 1)) return std::nullopt;
    bool slot_ours = size == records_end || slot[0] == kCtrlZ || slot[0] == '\0';
    if (!slot_ours && records_end < plan.base) {
      const auto old = look.holds_old(records_end, records_end + 1);
      if (!old) return std::nullopt;
      slot_ours = *old;
    }
    if (!slot_ours) {
      // Another program wrote over the Ctrl-Z: what it wrote stays, and so
      // does one Ctrl-Z after it, of those the plan cuts off.
      Resolution keep = write_then_keep(records_end - plan.at, records_end);
      const auto ending = learn_ending(target, size);
      if (!ending) return std::nullopt;
      if (ending->ctrl_z > 1 && ending->text_end < plan.base) keep.cut_to = ending->text_end + 1;
      return keep;
    }
    // After it: Ctrl-Z bytes the plan cuts off, or zeros; or another
    // program's bytes.
    const auto beyond_at = past_replaced(look, plan, size);
    if (!beyond_at) return std::nullopt;
    const std::int64_t beyond = *beyond_at;
    std::string after;
    if (size > beyond && !read_bytes(target, beyond, after, size - beyond)) return std::nullopt;
    const bool only_endings =
        std::all_of(after.begin(), after.end(), [](char c) { return c == kCtrlZ || c == '\0'; });
    if (only_endings) return write_then_keep(plan.length, size);
    if (slot[0] != '\0' && beyond == plan.end()) return write_then_keep(plan.length, beyond);
    // The Ctrl-Z never reached the disk (another program, seeing none,
    // wrote after its zero), or bytes the plan cuts off stand between:
    // its bytes move down onto the records, and the Ctrl-Z goes after them.
    std::int64_t theirs_end = size;
    while (theirs_end > beyond &&
           after[static_cast<std::size_t>(theirs_end - beyond - 1)] == kCtrlZ) {
      --theirs_end;
    }
    const std::int64_t skip = slot[0] == '\0' ? leading_line_end(after) : 0;
    Draft d = redraft(plan, target, plan.at, size);
    d.pieces.push_back(of_file(journal.file(), plan.content_at, records_end - plan.at));
    d.pieces.push_back(of_file(target, beyond + skip, theirs_end - beyond - skip));
    d.pieces.push_back(literal("\x1A"));
    d.plan.length = length_of(d.pieces);
    return replan(std::move(d));
  }
  // The records did not land. With nothing after the bytes the plan
  // replaces (which hold their old bytes, the plan's, or zeros), the plan
  // is written as it stands.
  const auto intact = look.holds_plan_or_old(plan.at, plan.base);
  const auto old = look.holds_old(plan.at, plan.base);
  const auto grown = size >= plan.base ? look.own_bytes_end(plan.base) : plan.base;
  if (!intact || !old || !grown) return std::nullopt;
  if (size == *grown && *intact) return write_then_keep(plan.length, size);
  // Another program wrote since: after the plan's own growth where part of
  // it landed, or after the bytes the plan replaces, where they are as
  // they were (they stay, its bytes after them) or hold the plan's or
  // zeros (the plan's broken start goes, its bytes move down onto the
  // plan's start); over them, from the plan's start, where it wrote over
  // the Ctrl-Z.
  std::int64_t from = plan.at;
  if (*intact && *grown > plan.base) {
    from = *grown;
  } else if (size >= plan.base && *intact && !*old) {
    from = plan.base;
  }
  return records_after(plan, target, journal, std::min(from, size), size);
}

std::optional<Resolution> resolve_listing(const Plan& plan, File& target, Journal& journal,
                                          std::int64_t size) {
  if (size < plan.at) return Resolution{};
  Examiner look(plan, target, journal, size, plan.end());
  const std::int64_t end = plan.end();
  // Where the file is as it was past the plan's end, the cut that shortens
  // it never reached the disk; the last piece before `base` tells.
  bool cut_missing = false;
  if (end < plan.base && size >= plan.base) {
    const std::int64_t last = std::max({end, plan.at, (plan.base - 1) / kPage * kPage});
    const auto old = look.holds_old(last, plan.base);
    if (!old) return std::nullopt;
    cut_missing = *old;
  }
  const auto placed = look.holds_plan_or_old(plan.at, std::min(end, plan.base));
  if (!placed) return std::nullopt;
  std::int64_t keep_from = -1;
  if (*placed && !cut_missing && size >= end) {
    const auto grown = look.holds_plan_or_old(std::min(end, plan.base), end);
    if (!grown) return std::nullopt;
    if (*grown) keep_from = end;
  }
  if (keep_from < 0 && *placed && size >= plan.base) {
    // The old end is there: what follows it is another program's, after
    // whatever part of the plan's own growth a failed write left.
    const auto grown = look.own_bytes_end(plan.base);
    if (!grown) return std::nullopt;
    keep_from = *grown;
  }
  // Neither: someone else rewrote or shortened the listing since. It is
  // left as it is, every line of it kept.
  if (keep_from < 0) return Resolution{};
  if (keep_from == end || keep_from == size) return write_then_keep(plan.length, keep_from);
  // Lines another program appended after the old end move to the new one.
  Draft d = redraft(plan, target, plan.at, size);
  d.pieces.push_back(of_file(journal.file(), plan.content_at, plan.length));
  d.pieces.push_back(of_file(target, keep_from, size - keep_from));
  d.plan.length = length_of(d.pieces);
  return replan(std::move(d));
}

}  // namespace

std::optional<TextEnd> learn_ending(File& file, std::int64_t size) {
  if (size < 0) return std::nullopt;
  TextEnd out;
  out.size = size;
  std::array<char, kTailBlock> block{};
  std::int64_t offset = size;
  char last_text = '\n';
  while (offset > 0) {
    const std::int64_t want = std::min<std::int64_t>(offset, kTailBlock);
    const std::int64_t got =
        file.read_at(offset - want, block.data(), static_cast<std::size_t>(want));
    if (got != want) return std::nullopt;
    std::int64_t i = want;
    while (i > 0 && block[static_cast<std::size_t>(i - 1)] == kCtrlZ) --i;
    out.ctrl_z += want - i;
    if (i > 0) {
      last_text = block[static_cast<std::size_t>(i - 1)];
      break;
    }
    offset -= want;
  }
  out.text_end = size - out.ctrl_z;
  // A lone LF ends a line as DOS text is read, so only another byte lacks one.
  out.needs_line_end = out.text_end > 0 && last_text != '\n';
  return out;
}

std::optional<Resolution> resolve(const Plan& plan, File& target, Journal& journal) {
  const std::int64_t size = target.size();
  if (size < 0) return std::nullopt;
  return plan.role == Role::Listing ? resolve_listing(plan, target, journal, size)
                                    : resolve_directory(plan, target, journal, size);
}

bool unchanged_since_planned(const Plan& plan, File& target, Journal& journal) {
  const std::int64_t size = target.size();
  if (size != plan.base) return false;
  // The listing's old bytes are only ever appended to; a directory file's
  // end may have been written over by a board that does not lock it.
  if (plan.role == Role::Listing) return true;
  Examiner look(plan, target, journal, size, plan.at);
  const auto old = look.holds_old(plan.at, plan.base);
  return old && *old;
}

std::optional<Resolution> apply_write(const Plan& plan, const Resolution& how, File& target,
                                      Journal& journal) {
  const std::int64_t size = target.size();
  if (size < 0) return std::nullopt;
  std::int64_t to = plan.at + how.write_length;
  std::string block;
  if (size == plan.base && to > size && to - size <= kLargestAppend) {
    // The growth first, in one step at the end of the file, wherever that
    // is by then: a line another program appends meanwhile lands behind
    // it, or before it, never in it.
    if (!journal.new_bytes(plan, size - plan.at, to - size, block)) return std::nullopt;
    const std::int64_t landed = target.append(block.data(), block.size());
    if (landed < 0) return std::nullopt;
    if (landed != size) {
      // Another program wrote first, perhaps over the Ctrl-Z the records go
      // over: the growth comes back out, where it is still the file's end,
      // and the file is looked at again.
      const auto grown = static_cast<std::int64_t>(block.size());
      if (target.size() == landed + grown && !target.truncate(landed)) return std::nullopt;
      Resolution again;
      again.kind = Resolution::Skip;
      again.keep_from = -1;
      return again;
    }
    to = size;
  }
  // In blocks that end on fixed offsets of the file, so each page is
  // written by one write.
  for (std::int64_t at = plan.at; at < to;) {
    const std::int64_t next = std::min(to, (at / kPlanBlock + 1) * kPlanBlock);
    if (!journal.new_bytes(plan, at - plan.at, next - at, block) ||
        !write_bytes(target, at, block)) {
      return std::nullopt;
    }
    at = next;
  }
  const std::int64_t end = plan.at + how.write_length;
  const std::int64_t now = target.size();
  if (now < 0 || (how.keep_from >= size && now > end && !target.truncate(end))) return std::nullopt;
  if (how.cut_to >= 0 && now > how.cut_to && !target.truncate(how.cut_to)) return std::nullopt;
  if (!target.sync()) return std::nullopt;
  return how;
}

// Moves the bytes of [from, to) up by `by`, from their end backwards, so
// that none is written over before it is read.
bool move_up(File& target, std::int64_t from, std::int64_t to, std::int64_t by,
             std::string& block) {
  while (to > from) {
    const std::int64_t part = std::min(to - from, kPlanBlock);
    to -= part;
    if (!read_bytes(target, to, block, part) || !write_bytes(target, to + by, block)) return false;
  }
  return true;
}

bool apply_listing_live(const Plan& plan, File& target, Journal& journal) {
  const std::int64_t size = target.size();
  if (size < plan.base) return false;
  const std::int64_t end = plan.end();
  std::string block;
  auto write_plan = [&](std::int64_t from, std::int64_t to) {
    for (std::int64_t at = from; at < to;) {
      const std::int64_t next = std::min(to, (at / kPlanBlock + 1) * kPlanBlock);
      if (!journal.new_bytes(plan, at - plan.at, next - at, block) ||
          !write_bytes(target, at, block)) {
        return false;
      }
      at = next;
    }
    return true;
  };
  if (end > plan.base) {
    // The growth first, in one step at the end of the file: lines another
    // program appended before it stand between, and move behind it.
    const std::int64_t growth = end - plan.base;
    if (growth <= kLargestAppend) {
      std::string grown;
      if (!journal.new_bytes(plan, plan.base - plan.at, growth, grown)) return false;
      const std::int64_t landed = target.append(grown.data(), grown.size());
      if (landed < plan.base) return false;
      if (landed > plan.base) {
        // Those lines move up over the growth, from their end backwards;
        // the growth goes in where they began.
        if (!move_up(target, plan.base, landed, growth, block) ||
            !write_bytes(target, plan.base, grown)) {
          return false;
        }
      }
      if (!write_plan(plan.at, plan.base)) return false;
    } else {
      // Lines appended since the plan move up behind where the growth
      // ends, before the plan's bytes go over them.
      if (!move_up(target, plan.base, size, growth, block) || !write_plan(plan.at, end)) {
        return false;
      }
    }
    return target.sync();
  }
  if (!write_plan(plan.at, end)) return false;
  // Lines appended after the old end move down behind the plan's bytes
  // before the old bytes after them are cut off: those appended while they
  // move too, for as long as a few looks at the file's end find more.
  std::int64_t to = end;
  std::int64_t looked_to = -1;
  int looks = 0;
  for (std::int64_t from = plan.base;;) {
    if (from >= looked_to) {
      if (++looks > kMostLooks) break;
      looked_to = target.size();
      if (looked_to < 0) return false;
    }
    if (looked_to <= from) break;
    const std::int64_t part = std::min(looked_to - from, kPlanBlock);
    if (!read_bytes(target, from, block, part) || !write_bytes(target, to, block)) return false;
    from += part;
    to += part;
  }
  return target.truncate(to) && target.sync();
}

constexpr int kMostReplans = 16;

// A file the commit or the recovery changes, and the message its failure prints.
struct Target {
  File* file = nullptr;
  DirectoryStream* stream = nullptr;  // nullptr for FILES.BBS
  std::string_view message;
  bool locked = false;
};

std::string_view message_of(const DirectoryStream& stream) {
  return stream.fms ? kFmsWriteError : kDirWriteError;
}

Draft kept_as_written(const Plan& plan, Journal& journal) {
  Draft d;
  d.plan = plan;
  d.pieces.push_back(Piece{&journal.file(), plan.content_at, plan.length, {}});
  d.journal_hashes = &journal.file();
  return d;
}

// Brings the target of plans[index] to its plan, writing a new version of
// the plans first wherever bytes must move. `live`: the run that made the
// plan, which knows the file as it found it.
bool bring_to_plan(std::vector<Plan>& plans, std::size_t index, File& target, Journal& journal,
                   bool live) {
  for (int round = 0; round < kMostReplans; ++round) {
    const Plan& plan = plans[index];
    // FILES.BBS as the run planned it, with lines other programs appended
    // since at most: they move behind the new listing as it is written.
    // So too when they keep coming while a recovery replans for them.
    const bool last_round = round == kMostReplans - 1;
    if (plan.role == Role::Listing && live) return apply_listing_live(plan, target, journal);
    std::optional<Resolution> how;
    if (live && unchanged_since_planned(plan, target, journal)) {
      how = Resolution{Resolution::Write, plan.length, plan.base, -1, {}};
    } else {
      how = resolve(plan, target, journal);
    }
    if (!how) return false;
    if (how->kind == Resolution::Skip) return true;
    if (how->kind == Resolution::Refuse) return false;
    if (how->kind == Resolution::Replan && plan.role == Role::Listing && last_round) {
      return apply_listing_live(plan, target, journal);
    }
    if (how->kind == Resolution::Write) {
      how = apply_write(plan, *how, target, journal);
      if (!how) return false;
      if (how->kind == Resolution::Write) return true;
      // Another program wrote at that moment: the file is looked at again.
      live = false;
      continue;
    }
    // A new version: this plan redrawn, the others as they were.
    std::vector<Draft> drafts;
    for (std::size_t i = 0; i < plans.size(); ++i) {
      drafts.push_back(i == index ? std::move(how->draft) : kept_as_written(plans[i], journal));
    }
    auto next = journal.write_next(drafts);
    if (!next) return false;
    plans = std::move(*next);
    live = false;
  }
  return false;
}

}  // namespace

}  // namespace v3

int recover_v3_journal(RunState& state) {
  using v3::Journal;
  using v3::Plan;
  using v3::Resolution;
  using v3::Role;
  using v3::Target;
  PrivateFile found = state.area->open_private(kLegacyV3JournalName, false);
  if (found.trust == Trust::Absent) return 0;
  const std::string path = join_path(state.area_dir, kLegacyV3JournalName);
  if (found.trust != Trust::Trusted) {
    say_in_the_way(state, path, found.trust);
    return 1;
  }
  Journal journal(*state.area, std::string(kLegacyV3JournalName), std::move(found.file));
  auto plans = journal.read();
  if (plans && state.test_run) {
    state.print("An interrupted run is waiting; the next run finishes it.\n");
    return 1;
  }
  if (!plans) {
    // Never whole, so nothing was changed yet; a test run leaves it for
    // the next run to remove.
    if (!state.test_run) journal.remove();
    return 0;
  }
  std::vector<Target> targets;
  std::vector<DirectoryStream*> streams;
  for (DirectoryFile* d : {&state.fms_dir, &state.dir_file}) {
    if (d->is_open()) streams.push_back(d->stream.get());
  }
  for (const Plan& plan : *plans) {
    if (plan.role == Role::Listing) {
      // FILES.BBS replaced by another file since: its plan cannot apply.
      File& listing = state.listing->file();
      targets.push_back(
          {plan.file == listing.identity() ? &listing : nullptr, nullptr, kListingWriteError});
      continue;
    }
    const auto match = std::find_if(streams.begin(), streams.end(),
                                    [&](DirectoryStream* s) { return s->identity == plan.file; });
    if (match == streams.end()) {
      state.print("An interrupted run is waiting to write to " + printable(plan.name) +
                  "; name it again.\n");
      return 1;
    }
    targets.push_back({(*match)->target.get(), *match, v3::message_of(**match)});
  }
  // Before anything is written: a journal that would write over bytes it
  // does not carry is none a run wrote, and nothing is done by it.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].stream == nullptr) continue;
    const auto how = v3::resolve((*plans)[i], *targets[i].file, journal);
    if (!how || how->kind == Resolution::Refuse) {
      if (!how) {
        state.print(targets[i].message);
      } else {
        state.print(printable(path) +
                    " is in the way: it is not a journal a run of quilldex wrote.\n");
      }
      return 1;
    }
  }
  // The directory files first, as the run did.
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].stream != nullptr) order.push_back(i);
  }
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].stream == nullptr) order.push_back(i);
  }
  for (const std::size_t i : order) {
    if (targets[i].file == nullptr) continue;
    if (!v3::bring_to_plan(*plans, i, *targets[i].file, journal, false)) {
      state.print(targets[i].message);
      return 1;
    }
  }
  journal.remove();
  return 0;
}

}  // namespace quilldex
