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
// The marks of this version's versions, and of 0.4.0's, read only to know
// them (Journal::from_0_4_0).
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

// A version's fields, in order: written into `out`, or read from a range
// of its journal, where every read past the range's end fails. One
// description of each version's fields serves both.
class Fields {
 public:
  Fields() = default;
  Fields(File& file, std::int64_t at, std::int64_t end)
      : file_(&file), at_(at), start_(at), end_(end) {}

  void bytes(std::string& s, std::uint64_t size) {
    if (file_ == nullptr) {
      out.append(s);
    } else if (skip(size)) {
      ok_ = read_bytes(*file_, at_ - static_cast<std::int64_t>(size), s,
                       static_cast<std::int64_t>(size));
    }
  }
  void u64(std::uint64_t& v) {
    std::string b;
    put_u64(b, v);
    bytes(b, 8);
    v = ok_ ? get_u64(b) : 0;
  }
  void i64(std::int64_t& v) {
    auto u = static_cast<std::uint64_t>(v);
    u64(u);
    if (u > static_cast<std::uint64_t>(INT64_MAX)) ok_ = false;
    v = static_cast<std::int64_t>(u);
  }
  void id(FileId& id) {
    u64(id.device);
    u64(id.number);
  }
  void text(std::string& text) {
    std::uint64_t size = text.size();
    u64(size);
    if (size > kLongestName) ok_ = false;
    bytes(text, size);
  }
  void nonce(Nonce& n) {
    std::string b(n.begin(), n.end());
    bytes(b, n.size());
    if (ok_) std::copy(b.begin(), b.end(), n.begin());
  }
  // A version's first field: its mark, this version's `want` or 0.4.0's
  // `old`; `is_old` says which.
  bool magic(std::string_view want, std::string_view old, bool& is_old) {
    std::string b(want);
    bytes(b, want.size());
    if (!ok_) return false;
    is_old = b == old;
    return b == want || is_old;
  }
  bool skip(std::uint64_t size) {
    ok_ = ok_ && size <= static_cast<std::uint64_t>(end_ - at_);
    if (ok_) at_ += static_cast<std::int64_t>(size);
    return ok_;
  }
  void fail() { ok_ = false; }
  [[nodiscard]] bool reading() const { return file_ != nullptr; }
  // Where the next field goes: its place in the journal, or in `out`.
  [[nodiscard]] std::int64_t at() const {
    return reading() ? at_ : static_cast<std::int64_t>(out.size());
  }
  [[nodiscard]] bool at_end() const { return ok_ && at_ == end_; }
  // Whether the plan read last is one of `role` this version can finish,
  // with the new bytes it holds itself after it (the plan whose bytes it
  // holds again lies before the range).
  bool holds(Plan& p, Role role) {
    if (!ok_ || p.role != role || p.records_at > p.length || p.at > INT64_MAX - p.length ||
        p.proof < -1 || p.proof >= std::max(p.end(), p.base) || p.reused_length > p.length ||
        (p.reused_length > 0 && (p.reused_at < kFirstBody || p.reused_at >= start_))) {
      return false;
    }
    p.content_at = at_;
    return skip(static_cast<std::uint64_t>(p.length - p.reused_length));
  }
  // Whether the plan read last ends the version's fields, as `holds` says,
  // and where the earlier versions hold its first new bytes (`reused`).
  bool ends_in(Plan& p, Role role);

  std::string out;

 private:
  File* file_ = nullptr;
  std::int64_t at_ = 0;
  std::int64_t start_ = 0;
  std::int64_t end_ = 0;
  bool ok_ = true;
};

// A plan: its role, its file, its numbers (the proof one more, so that
// none is negative), its flags and its name.
void plan_fields(Fields& io, Plan& p) {
  p.record_at = io.at();
  auto role = static_cast<std::uint64_t>(p.role);
  io.u64(role);
  if (role != static_cast<std::uint64_t>(Role::Listing) &&
      role != static_cast<std::uint64_t>(Role::Directory)) {
    io.fail();
  }
  p.role = static_cast<Role>(role);
  io.id(p.file);
  std::int64_t proof = p.proof + 1;
  for (std::int64_t* v :
       {&p.at, &p.base, &p.length, &p.records_at, &proof, &p.reused_at, &p.reused_length}) {
    io.i64(*v);
  }
  p.proof = proof - 1;
  std::uint64_t flags = (p.cut ? 1U : 0U) | (p.ctrl_z ? 2U : 0U);
  io.u64(flags);
  p.cut = (flags & 1U) != 0;
  p.ctrl_z = (flags & 2U) != 0;
  io.text(p.name);
}

void area_fields(Fields& io, AreaVersion& v) {
  io.nonce(v.nonce);
  std::uint64_t count = v.directories.size();
  io.u64(count);
  if (io.reading()) {
    if (count > kMostDirectories) {
      io.fail();
      return;
    }
    v.directories.resize(count);
  }
  for (DirectoryEntry& e : v.directories) {
    io.id(e.file);
    io.id(e.journal);
    io.text(e.name);
  }
  std::uint64_t listing = v.listing ? 1 : 0;
  io.u64(listing);
  if (listing == 0) return;
  if (!v.listing) v.listing.emplace();
  plan_fields(io, *v.listing);
}

void directory_fields(Fields& io, DirectoryVersion& v) {
  io.nonce(v.link.nonce);
  io.id(v.link.journal);
  io.text(v.link.location);
  io.u64(v.generation);
  plan_fields(io, v.plan);
}

// Where the earlier versions hold the first new bytes of `p`: in the plans
// it names one after another, each record before the one naming it, of
// the same file and role, holding at least as many new bytes as the one
// naming it takes. A plan's new bytes are the first of the plan it names,
// then those its version holds.
bool Fields::ends_in(Plan& p, Role role) {
  if (!holds(p, role) || !at_end()) return false;
  std::int64_t want = p.reused_length;  // of the named plan's first bytes, those `p` holds
  std::int64_t before = start_;
  for (Plan named = p; named.reused_length > 0;) {
    const std::int64_t taken = named.reused_length;
    Fields earlier(*file_, named.reused_at, before);
    before = named.reused_at;
    plan_fields(earlier, named);
    if (!earlier.holds(named, role) || named.file != p.file || named.length < taken) return false;
    if (want > named.reused_length) {
      p.reused.push_back({named.content_at, want - named.reused_length});
      want = named.reused_length;
    }
  }
  std::reverse(p.reused.begin(), p.reused.end());
  return true;
}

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
  // FMS.DIR.QDL; DIR..QDL for DIR.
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
    // The mark, five numbers, and the checksum of those.
    auto number = [&](std::size_t i) { return get_u64(std::string_view(bytes).substr(8 * i)); };
    if (!bytes.starts_with(kSlotMagic) || number(6) != hash64(bytes.substr(0, 48))) continue;
    const Slot f{number(1), static_cast<std::int64_t>(number(2)),
                 static_cast<std::int64_t>(number(3)), number(4), number(5)};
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
  Fields in(file_, named_.body_at, named_.body_at + named_.body_length);
  if (!in.magic(kAreaMagic, kOldAreaMagic, old_)) return std::nullopt;
  AreaVersion v;
  area_fields(in, v);
  if (v.listing ? !in.ends_in(*v.listing, Role::Listing) : !in.at_end()) {
    return std::nullopt;
  }
  return v;
}

std::optional<DirectoryVersion> Journal::directory() {
  Fields in(file_, named_.body_at, named_.body_at + named_.body_length);
  if (!in.magic(kDirectoryMagic, kOldDirectoryMagic, old_)) return std::nullopt;
  DirectoryVersion v;
  directory_fields(in, v);
  if (!in.ends_in(v.plan, Role::Directory)) return std::nullopt;
  return v;
}

bool Journal::write_version(const std::string& head, std::int64_t record_length, Draft* draft,
                            bool first, std::uint64_t stages, bool synced) {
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
    draft->plan.record_at = draft->plan.content_at - record_length;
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

bool Journal::write_area(const AreaVersion& keep, Draft* listing, std::uint64_t stages,
                         bool first) {
  AreaVersion v{keep.nonce, std::nullopt, keep.directories};
  if (listing != nullptr) v.listing = listing->plan;
  Fields out;
  area_fields(out, v);
  // The head ends in the plan's record.
  const std::int64_t record =
      v.listing ? static_cast<std::int64_t>(out.out.size()) - v.listing->record_at : 0;
  return write_version(std::string(kAreaMagic) + out.out, record, listing, first, stages);
}

bool Journal::write_directory(const JournalLink& link, std::uint64_t generation, Draft& draft) {
  DirectoryVersion v{link, generation, draft.plan};
  Fields out;
  directory_fields(out, v);
  const std::int64_t record = static_cast<std::int64_t>(out.out.size()) - v.plan.record_at;
  // The plan as its run drew it is a first version, synced with the others.
  const bool first = generation == 0;
  return write_version(std::string(kDirectoryMagic) + out.out, record, &draft, first, 0, !first);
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
