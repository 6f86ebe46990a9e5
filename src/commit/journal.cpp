#include "commit/journal.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "commit/hash.h"

namespace quilldex {

namespace {

constexpr std::int64_t kSlotSize = 512;
constexpr std::int64_t kFirstBody = 2 * kSlotSize;
constexpr std::string_view kSlotMagic = "QDXSLOT2";
// The marks of this version's journals. Those of 0.4.0 (QDXAREA1,
// QDXDIRJ1) are read only to know them: their first phases left other
// marks, which this version cannot prove.
constexpr std::string_view kAreaMagic = "QDXAREA2";
constexpr std::string_view kDirectoryMagic = "QDXDIRJ2";
constexpr std::string_view kOldAreaMagic = "QDXAREA1";
constexpr std::string_view kOldDirectoryMagic = "QDXDIRJ1";
// A journal no larger than this is emptied by making its version's first
// sector zeros and written again in place: a sync of bytes whose blocks the
// file already has costs the disk no change of its own records. A larger one
// gives its room back.
constexpr std::int64_t kMostKeptInPlace = std::int64_t{64} * 1024;
// Bounds on what a journal may claim, so that a damaged one costs little.
constexpr std::uint64_t kMostDirectories = 8;
constexpr std::uint64_t kLongestName = 4096;

void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void put_text(std::string& out, std::string_view text) {
  put_u64(out, text.size());
  out.append(text);
}

void put_id(std::string& out, const FileId& id) {
  put_u64(out, id.device);
  put_u64(out, id.number);
}

void put_plan(std::string& out, const Plan& p) {
  put_u64(out, static_cast<std::uint64_t>(p.role));
  put_id(out, p.file);
  for (const std::int64_t v :
       {p.at, p.base, p.length, p.records_at, p.proof + 1, p.reused_at, p.reused_length}) {
    put_u64(out, static_cast<std::uint64_t>(v));
  }
  put_u64(out, (p.cut ? 1U : 0U) | (p.ctrl_z ? 2U : 0U));
  put_text(out, p.name);
}

// Reads a version's fields in order; every read past its end fails.
class Reader {
 public:
  Reader(File& file, std::int64_t at, std::int64_t end)
      : file_(file), at_(at), start_(at), end_(end) {}
  bool take(std::int64_t size, std::string& out) {
    ok_ = ok_ && size >= 0 && size <= end_ - at_ && read_bytes(file_, at_, out, size);
    if (ok_) at_ += size;
    return ok_;
  }
  std::uint64_t u64() {
    std::string bytes;
    return take(8, bytes) ? get_u64(bytes) : 0;
  }
  std::int64_t i64() {
    const std::uint64_t v = u64();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) ok_ = false;
    return static_cast<std::int64_t>(v);
  }
  // A braced list reads its fields in order.
  FileId id() { return FileId{u64(), u64()}; }
  std::string text() {
    const std::uint64_t size = u64();
    std::string out;
    if (size > kLongestName) ok_ = false;
    take(static_cast<std::int64_t>(size), out);
    return out;
  }
  Nonce nonce() {
    std::string bytes;
    Nonce n{};
    if (take(static_cast<std::int64_t>(n.size()), bytes))
      std::copy(bytes.begin(), bytes.end(), n.begin());
    return n;
  }
  // Takes this version's mark `want` or 0.4.0's `old`; `is_old` says which.
  bool magic(std::string_view want, std::string_view old, bool& is_old) {
    std::string bytes;
    if (!take(static_cast<std::int64_t>(want.size()), bytes)) return false;
    is_old = bytes == old;
    return bytes == want || is_old;
  }
  bool skip(std::int64_t size) {
    ok_ = ok_ && size >= 0 && size <= end_ - at_;
    if (ok_) at_ += size;
    return ok_;
  }
  // A plan, with the places of the new bytes it holds again as earlier
  // versions hold them.
  std::optional<Plan> plan() {
    auto p = plan_record();
    if (p && p->reused_length > 0 && !resolve(*p)) {
      ok_ = false;
      return std::nullopt;
    }
    return p;
  }
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] bool at_end() const { return ok_ && at_ == end_; }

 private:
  // A plan's record and the bytes of its own after it.
  std::optional<Plan> plan_record() {
    Plan p;
    p.record_at = at_;
    const std::uint64_t role = u64();
    p.role = static_cast<Role>(role);
    p.file = id();
    // As put_plan puts them.
    for (std::int64_t* v :
         {&p.at, &p.base, &p.length, &p.records_at, &p.proof, &p.reused_at, &p.reused_length}) {
      *v = i64();
    }
    p.proof -= 1;
    const std::uint64_t flags = u64();
    p.cut = (flags & 1U) != 0;
    p.ctrl_z = (flags & 2U) != 0;
    p.name = text();
    // The plan whose bytes it holds again lies in an earlier version,
    // before this one.
    if (!ok_ ||
        (role != static_cast<std::uint64_t>(Role::Listing) &&
         role != static_cast<std::uint64_t>(Role::Directory)) ||
        p.records_at > p.length || p.at > INT64_MAX - p.length || p.proof < -1 ||
        p.proof >= std::max(p.end(), p.base) || p.reused_length < 0 || p.reused_length > p.length ||
        (p.reused_length > 0 && (p.reused_at < kFirstBody || p.reused_at >= start_))) {
      ok_ = false;
      return std::nullopt;
    }
    p.content_at = at_;
    if (!skip(p.length - p.reused_length)) return std::nullopt;
    return p;
  }

  // Finds where the earlier versions hold the first new bytes of `p`: the
  // plans it names one after another, each record before the one that
  // names it, each of the same file and holding at least as many bytes as
  // the one after takes of it.
  bool resolve(Plan& p) {
    struct Link {
      std::int64_t content_at;
      std::int64_t own;     // the bytes its version holds itself
      std::int64_t reused;  // those before them, held by earlier versions
      std::int64_t taken;   // those of its new bytes the plan after it takes
    };
    std::vector<Link> chain;
    std::int64_t at = p.reused_at;
    std::int64_t taken = p.reused_length;
    std::int64_t before = start_;
    while (taken > 0) {
      if (at < kFirstBody || at >= before) return false;
      Reader earlier(file_, at, before);
      const auto e = earlier.plan_record();
      if (!e || e->role != p.role || e->file != p.file || e->length < taken) return false;
      chain.push_back({e->content_at, e->length - e->reused_length, e->reused_length, taken});
      before = at;
      at = e->reused_at;
      taken = e->reused_length;
    }
    // From the first version on, each plan's new bytes are the first of the
    // one before it and then its own.
    std::vector<Plan::Held> held;
    std::int64_t total = 0;
    for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
      if (total != link->reused) return false;
      if (link->own > 0) held.push_back({link->content_at, link->own});
      total += link->own;
      while (total > link->taken) {
        const std::int64_t over = std::min(total - link->taken, held.back().length);
        held.back().length -= over;
        total -= over;
        if (held.back().length == 0) held.pop_back();
      }
    }
    p.reused = std::move(held);
    return total == p.reused_length;
  }

  File& file_;
  std::int64_t at_;
  std::int64_t start_;
  std::int64_t end_;
  bool ok_ = true;
};

}  // namespace

std::optional<std::uint64_t> checksum_of(File& file, std::int64_t at, std::int64_t length) {
  Hash64 hash;
  std::string block;
  for (std::int64_t done = 0; done < length;) {
    const std::int64_t want = std::min(length - done, kBlock);
    if (!read_bytes(file, at + done, block, want)) return std::nullopt;
    hash.add(block);
    done += want;
  }
  return hash.value();
}

std::string directory_journal_name(std::string_view name) {
  // "FMS.DIR" gives FMS.DIR.QDL; a name without a dot gains two, so that
  // neither can be a DOS name.
  std::string out(name);
  if (out.find('.') == std::string::npos) out.push_back('.');
  out.append(".QDL");
  return out;
}

bool Journal::read() {
  std::vector<std::pair<Slot, std::size_t>> found;
  std::string bytes;
  const std::int64_t size = file_.size();
  for (std::size_t index = 0; index < 2; ++index) {
    if (!read_bytes(file_, static_cast<std::int64_t>(index) * kSlotSize, bytes, kSlotSize)) {
      continue;
    }
    constexpr std::size_t kFields = 8 + 5 * 8;
    const std::string_view v(bytes);
    if (!v.starts_with(kSlotMagic) || get_u64(v.substr(kFields)) != hash64(v.substr(0, kFields))) {
      continue;
    }
    const Slot f{get_u64(v.substr(8)), static_cast<std::int64_t>(get_u64(v.substr(16))),
                 static_cast<std::int64_t>(get_u64(v.substr(24))), get_u64(v.substr(32)),
                 get_u64(v.substr(40))};
    if (f.sequence == 0 || f.body_at < kFirstBody || f.body_length < 0 || f.body_at > size ||
        f.body_length > size - f.body_at) {
      continue;
    }
    found.emplace_back(f, index);
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first.sequence > b.first.sequence; });
  for (const auto& [f, index] : found) {
    if (checksum_of(file_, f.body_at, f.body_length) != f.body_checksum) continue;
    named_ = f;
    slot_ = index;
    return true;
  }
  return false;
}

std::optional<AreaVersion> Journal::area() {
  Reader in(file_, named_.body_at, named_.body_at + named_.body_length);
  if (!in.magic(kAreaMagic, kOldAreaMagic, old_)) return std::nullopt;
  AreaVersion v;
  v.nonce = in.nonce();
  const std::uint64_t count = in.u64();
  if (count > kMostDirectories) return std::nullopt;
  for (std::uint64_t i = 0; i < count && in.ok(); ++i) {
    v.directories.push_back({in.id(), in.id(), in.text()});
  }
  if (in.u64() != 0) {
    v.listing = in.plan();
    if (!v.listing || v.listing->role != Role::Listing) return std::nullopt;
  }
  if (!in.at_end()) return std::nullopt;
  return v;
}

std::optional<DirectoryVersion> Journal::directory() {
  Reader in(file_, named_.body_at, named_.body_at + named_.body_length);
  if (!in.magic(kDirectoryMagic, kOldDirectoryMagic, old_)) return std::nullopt;
  DirectoryVersion v;
  v.link = {in.nonce(), in.id(), in.text()};
  v.generation = in.u64();
  auto plan = in.plan();
  if (!plan || plan->role != Role::Directory || !in.at_end()) return std::nullopt;
  v.plan = std::move(*plan);
  return v;
}

bool Journal::write_version(const std::string& head, Draft* draft, bool first, std::uint64_t stages,
                            bool synced) {
  // A first version goes to the start of the journal, over whatever an
  // emptied or cut-off one left: no slot there can name a whole version
  // (see `clear`), and once this version's first sector is written none of
  // theirs can become whole again, as each began with its run's token.
  std::int64_t size = file_.size();
  if (size < 0) return false;
  if (first && size > kMostKeptInPlace) {
    if (!file_.truncate(0)) return false;
    size = 0;
  }
  // Each version starts on a sector of its own, after everything before it.
  const std::int64_t at =
      first ? kFirstBody : std::max(kFirstBody, (size + kSlotSize - 1) / kSlotSize * kSlotSize);
  Hash64 hash;
  std::string buffer;
  std::int64_t offset = at;
  bool ok = true;
  auto flush = [&] {
    ok = ok && write_bytes(file_, offset, buffer);
    offset += static_cast<std::int64_t>(buffer.size());
    buffer.clear();
  };
  auto add = [&](std::string_view bytes) {
    hash.add(bytes);
    buffer.append(bytes);
    if (static_cast<std::int64_t>(buffer.size()) >= kBlock) flush();
  };
  // A plan that holds bytes again holds them as a plan recorded before.
  if (draft != nullptr && draft->plan.reused_length > 0 &&
      (draft->plan.reused_at < kFirstBody || draft->plan.reused_at >= at)) {
    return false;
  }
  add(head);
  if (draft != nullptr) {
    draft->plan.content_at = offset + static_cast<std::int64_t>(buffer.size());
    // The head ends in the plan's record.
    std::string record;
    put_plan(record, draft->plan);
    draft->plan.record_at = draft->plan.content_at - static_cast<std::int64_t>(record.size());
    std::string block;
    std::int64_t written = 0;
    for (const Piece& piece : draft->pieces) {
      if (piece.file == nullptr) {
        add(piece.bytes);
      } else {
        for (std::int64_t done = 0; done < piece.size && ok;) {
          const std::int64_t want = std::min(piece.size - done, kBlock);
          ok = read_bytes(*piece.file, piece.at + done, block, want);
          add(block);
          done += want;
        }
      }
      written += piece.length();
    }
    ok = ok && written == draft->plan.length - draft->plan.reused_length;
  }
  flush();
  if (!ok) return false;
  // A later version must be on the disk before a slot names it, as the
  // version before it still counts until then.
  if (!first && !file_.sync()) return false;
  return name({first ? 1 : named_.sequence + 1, at, offset - at, hash.value(), stages},
              first ? 0 : 1 - slot_, synced);
}

bool Journal::name(const Slot& next, std::size_t index, bool synced) {
  std::string out(kSlotMagic);
  for (const std::uint64_t v :
       {next.sequence, static_cast<std::uint64_t>(next.body_at),
        static_cast<std::uint64_t>(next.body_length), next.body_checksum, next.stages}) {
    put_u64(out, v);
  }
  put_u64(out, hash64(out));
  out.resize(static_cast<std::size_t>(kSlotSize), '\0');
  if (!write_bytes(file_, static_cast<std::int64_t>(index) * kSlotSize, out) ||
      (synced && !file_.sync())) {
    return false;
  }
  named_ = next;
  slot_ = index;
  return true;
}

namespace {

std::string area_head(const Nonce& nonce, const std::vector<DirectoryEntry>& entries,
                      const Plan* listing) {
  std::string head(kAreaMagic);
  head.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
  put_u64(head, entries.size());
  for (const DirectoryEntry& e : entries) {
    put_id(head, e.file);
    put_id(head, e.journal);
    put_text(head, e.name);
  }
  put_u64(head, listing != nullptr ? 1 : 0);
  if (listing != nullptr) put_plan(head, *listing);
  return head;
}

std::string directory_head(const JournalLink& link, std::uint64_t generation, const Plan& plan) {
  std::string head(kDirectoryMagic);
  head.append(reinterpret_cast<const char*>(link.nonce.data()), link.nonce.size());
  put_id(head, link.journal);
  put_text(head, link.location);
  put_u64(head, generation);
  put_plan(head, plan);
  return head;
}

}  // namespace

bool Journal::write_area(const AreaVersion& keep, Draft* listing, std::uint64_t stages,
                         bool first) {
  return write_version(
      area_head(keep.nonce, keep.directories, listing != nullptr ? &listing->plan : nullptr),
      listing, first, stages);
}

bool Journal::write_directory(const JournalLink& link, std::uint64_t generation, Draft& draft) {
  // The plan as its run drew it is a first version, synced with the others.
  const bool first = generation == 0;
  return write_version(directory_head(link, generation, draft.plan), &draft, first, 0, !first);
}

bool Journal::set_stages(std::uint64_t stages) {
  Slot next = named_;
  next.sequence += 1;
  next.stages = stages;
  return name(next, 1 - slot_, true);
}

bool Journal::clear(bool synced) {
  const bool in_place = !synced && named_.sequence > 0 && named_.body_at == kFirstBody &&
                        file_.size() <= kMostKeptInPlace;
  named_ = Slot{};
  if (in_place) {
    // Every slot that names a whole version names this one: a first
    // version, staged or not. Its first sector as zeros ends them all at
    // once, whichever of the two the disk keeps, as cutting the file would.
    return write_bytes(file_, kFirstBody, std::string(static_cast<std::size_t>(kSlotSize), '\0'));
  }
  return file_.truncate(0) && (!synced || file_.sync());
}

bool Journal::discard() {
  const std::int64_t size = file_.size();
  return size >= 0 && (size <= kMostKeptInPlace || file_.truncate(0));
}

bool Journal::new_bytes(const Plan& plan, std::int64_t offset, std::int64_t size,
                        std::string& out) {
  if (offset < 0 || size < 0 || offset + size > plan.length) return false;
  out.clear();
  std::string part;
  // Reads what lies in [offset, offset + size) of `length` new bytes from
  // `from` on, held at `at`.
  auto take = [&](std::int64_t from, std::int64_t at, std::int64_t length) {
    const std::int64_t first = std::max(offset, from);
    const std::int64_t last = std::min(offset + size, from + length);
    if (first >= last) return true;
    if (!read_bytes(file_, at + (first - from), part, last - first)) return false;
    out += part;
    return true;
  };
  // The first `reused_length` of them as the earlier versions hold them.
  std::int64_t from = 0;
  for (const Plan::Held& h : plan.reused) {
    if (from >= offset + size) break;
    if (!take(from, h.at, h.length)) return false;
    from += h.length;
  }
  return take(plan.reused_length, plan.content_at, plan.length - plan.reused_length) &&
         std::cmp_equal(out.size(), size);
}

}  // namespace quilldex
