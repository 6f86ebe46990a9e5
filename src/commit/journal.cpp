#include "commit/journal.h"

#include <algorithm>
#include <array>

#include "commit/hash.h"
#include "dos/text.h"

namespace quilldex {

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

std::string journal_path(std::string_view area_dir) { return join_path(area_dir, kJournalName); }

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

std::optional<std::vector<Plan>> Journal::write_first(std::vector<Draft>& drafts) {
  return write_version(drafts, kFirstBody, 0, true);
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
  return host_.remove_private(path_, id);
}

}  // namespace quilldex
