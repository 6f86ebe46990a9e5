#include "commit/commit.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <vector>

#include "commit/journal.h"
#include "commit/old_journals.h"
#include "commit/plan.h"
#include "dos/text.h"

namespace quilldex {

namespace {

constexpr int kLockStepMilliseconds = 20;
constexpr int kMostReplans = 64;
// The most times a directory file's plan is drawn again before its first
// phase, behind a board that appended meanwhile; a board appending faster
// than that is met by the first phase's append itself, whose zeros land
// after its lines and become the plan's growth. Not in a file that ends
// in a Ctrl-Z, a DOS board's: its zeros would stand at the file's end
// while the journal holding them is synced, for a DOS board to write over.
constexpr int kMostRedrawsBefore = 16;
// The most of what other programs append to FILES.BBS while a run reads
// and commits it that the run takes along into its journal.
constexpr std::int64_t kMostCarried = std::int64_t{1} << 20;
// The most versions of the area journal a run writes to take those lines
// along, a few seconds of an uploader's appending at most.
constexpr int kMostCarries = 4096;
constexpr std::string_view kWaiting = "An interrupted run is waiting; the next run finishes it.\n";
// Lines appended to FILES.BBS after the commit's stages, more than a run
// takes along: its records are in the directory files, and the next run
// finishes FILES.BBS.
constexpr std::string_view kListingGrewAfterStages =
    "FILES.BBS kept growing while it was written; the next run finishes it.\n";

// Says that an interrupted run waits to write to `name`, and what to do.
void say_waiting(RunState& state, const std::string& name, std::string_view what) {
  state.print("An interrupted run is waiting to write to " + printable(name) + "; " +
              std::string(what) + ".\n");
}

std::string_view message_of(const DirectoryStream& stream) {
  return stream.fms ? kFmsWriteError : kDirWriteError;
}

// The journal beside a directory file, as the run names it in its messages.
std::string journal_path(const DirectoryStream& d) {
  const std::string name = directory_journal_name(d.name);
  const std::size_t cut = d.path.find_last_of("\\/");
  return cut == std::string::npos ? name : d.path.substr(0, cut + 1) + name;
}

// Why a file where a journal or lock of quilldex's belongs cannot be
// trusted.
std::string_view why_untrusted(Trust trust) {
  switch (trust) {
    case Trust::Link:
      return "it is a link";
    case Trust::NotRegular:
      return "it is not a regular file";
    case Trust::OtherLinks:
      return "it has other links";
    case Trust::OtherOwner:
      return "it belongs to another user";
    case Trust::OthersMayWrite:
      return "others may write to it";
    default:
      return "it cannot be examined";
  }
}

// Whether a journal that holds a version (`version`: it parsed) may be
// finished by this run (not one of 0.4.0); otherwise says why not.
bool finishable(RunState& state, const Journal& journal, bool version, const std::string& path) {
  if (!version) {
    state.print(printable(path) + " is in the way: it is not a journal a run of quilldex wrote.\n");
    return false;
  }
  if (journal.from_0_4_0()) {
    say_old_run(state, path, "0.4.0");
    return false;
  }
  return true;
}

enum class Waited { Locked, TimedOut, Interrupted };

// Takes the lock of `file`, waiting at most `milliseconds` (how long, in
// `waited`) and saying so when the wait begins.
Waited wait_for_lock(RunState& state, File& file, std::string_view name, int milliseconds,
                     int& waited) {
  bool said = false;
  for (waited = 0;; waited += kLockStepMilliseconds) {
    const LockState got = file.try_lock();
    // A file system that keeps no locks still lets the run go on, unguarded.
    if (got != LockState::Busy) return Waited::Locked;
    if (state.host.interrupted()) return Waited::Interrupted;
    if (waited >= milliseconds) return Waited::TimedOut;
    if (!said) {
      state.print("Waiting for " + printable(name) + ", locked by another program.\n");
      said = true;
    }
    state.host.pause(kLockStepMilliseconds);
  }
}

// A lock of quilldex's own, which only another run can hold: waited for a
// minute, then the run gives up.
bool take_own_lock(RunState& state, File& file, std::string_view name) {
  int waited = 0;
  const Waited got = wait_for_lock(state, file, name, kLockPatienceSeconds * 1000, waited);
  if (got == Waited::Interrupted) state.print(kInterruptedMessage);
  if (got == Waited::TimedOut)
    state.print(printable(name) + " stayed locked; nothing was changed.\n");
  return got == Waited::Locked;
}

// A file's own lock, taken as a courtesy to boards (step 1): a file waited
// for before, or met again after a swap, is only tried.
bool take_courtesy_lock(RunState& state, File& file, std::string_view name) {
  const FileId id = file.identity();
  const bool again =
      std::find(state.waited_for.begin(), state.waited_for.end(), id) != state.waited_for.end();
  const int most = again ? 0
                         : std::min(kCourtesySeconds * 1000,
                                    kMostCourtesySeconds * 1000 - state.courtesy_waited);
  int waited = 0;
  const bool locked = wait_for_lock(state, file, name, std::max(most, 0), waited) == Waited::Locked;
  if (waited > 0) {
    state.waited_for.push_back(id);
    state.courtesy_waited += waited;
  }
  return locked;
}

// Lets a journal go, still under its lock: where another user may put a
// file in its place, one that holds no plan is removed.
void let_go(RunState& state, Folder& folder, std::string_view name, File& journal) {
  if (state.test_run || !folder.others_may_replace()) return;
  Journal held(journal);
  if (!held.read()) folder.remove_private(name, journal.identity());
}

void release_directory(RunState& state, DirectoryStream& d) {
  if (d.journal) {
    let_go(state, *d.folder, directory_journal_name(d.name), *d.journal);
    d.journal->unlock();
  }
  if (d.held_for_us) d.target->unlock();
  d.held_for_us = false;
  d.journal.reset();
}

void release_all(RunState& state, const std::vector<DirectoryStream*>& streams) {
  for (DirectoryStream* d : streams) release_directory(state, *d);
}

// Says whose run another user's journal at `path` holds (`read`), or may
// hold, and what to do.
void say_whose(RunState& state, const std::string& path, const std::string& owner, bool read) {
  const std::string who = printable(owner);
  std::string message = printable(path);
  message += read ? " holds an interrupted run of user " : " belongs to user ";
  message += who;
  message += read ? ": run quilldex as " : ", who alone can read it: run quilldex as ";
  message += who;
  message += read ? " once to finish it" : " once to finish any run it holds";
  message += ", or remove the file to abandon that run.\n";
  state.print(message);
}

// Opens the journal `name` of `folder` (`path` in messages) and takes its
// lock (`locks`, in messages), making it unless this is a test run.
// Another user's journal that holds no plan is replaced under its lock
// (commit.h); one that holds a plan, or that this user cannot read, stops
// the run, naming that user. One replaced meanwhile is opened again.
// Returns it, or Absent where there is none (a folder this user may not
// write, a test run's), or nothing after a message.
std::optional<PrivateFile> take_journal(RunState& state, Folder& folder, std::string_view name,
                                        const std::string& path, std::string_view locks) {
  for (int tries = 0; tries < 3; ++tries) {
    PrivateFile found = folder.open_private(name, !state.test_run);
    if (found.trust == Trust::OtherOwner && found.file) {
      if (!take_own_lock(state, *found.file, locks)) return std::nullopt;
      Journal theirs(*found.file);
      if (theirs.read()) {
        say_whose(state, path, found.owner, true);
        return std::nullopt;
      }
      // A test run replaces nothing, where the run would.
      if (state.test_run && folder.may_add_files()) return PrivateFile{};
      found = state.test_run ? PrivateFile{} : folder.replace_private(name, found.file->identity());
      if (found.trust != Trust::Trusted) found.trust = Trust::OtherOwner;
    } else if (found.trust == Trust::OtherOwner) {
      say_whose(state, path, found.owner, false);
      return std::nullopt;
    }
    if (found.trust == Trust::Absent) return found;
    if (found.trust != Trust::Trusted) {
      state.print(printable(path) + " is in the way: " + std::string(why_untrusted(found.trust)) +
                  ".\n");
      return std::nullopt;
    }
    if (!take_own_lock(state, *found.file, locks)) return std::nullopt;
    if (folder.identity_of(name) == found.file->identity()) return found;
  }
  state.print(printable(path) + " kept being replaced; nothing was changed.\n");
  return std::nullopt;
}

// Opens the journal beside a directory file and takes its lock: Absent
// only for a test run, where the folder takes the journal the run would
// make; nothing after a message.
std::optional<PrivateFile> take_directory_journal(RunState& state, DirectoryStream& d) {
  auto found =
      take_journal(state, *d.folder, directory_journal_name(d.name), journal_path(d), d.path);
  if (found && found->trust == Trust::Absent && !(state.test_run && d.folder->may_add_files())) {
    state.print("File not found: " + printable(journal_path(d)) + ".\n");
    return std::nullopt;
  }
  return found;
}

// Draws a plan for a directory file afresh, where its first `until` bytes
// end, for the records a plan already holds. `zeroed`: the zero at `until`
// is the Ctrl-Z those bytes ended with, which the run made a zero before
// the plan so drawn was on the disk (plan_behind).
std::optional<Draft> redraw_records(const Plan& plan, File& target, Journal& journal,
                                    std::int64_t until, bool zeroed = false) {
  auto ending = learn_ending(target, until);
  if (!ending) return std::nullopt;
  if (zeroed) {
    ending->size += 1;
    ending->ctrl_z = 1;
  }
  Draft d = plan_records(plan.file, *ending, journal.file(), plan.content_at + plan.records_at,
                         plan.records_length());
  d.plan.name = plan.name;
  return d;
}

// Makes the Ctrl-Z bytes that a plan drawn behind another program's
// record goes over, just before the zeros that are its growth, zeros
// before that plan is synced: a DOS board that looks meanwhile finds no
// Ctrl-Z there to write its record at, over the zeros. `kept` is false
// when they are neither Ctrl-Z nor zeros any more: a board wrote at them
// since they were read, and the zeros are not the plan's. False after a
// failed read or write.
bool zero_ctrl_z_before_growth(File& target, const Plan& plan, bool& kept) {
  kept = true;
  if (plan.at >= plan.base) return true;
  std::string ends;
  if (!read_bytes(target, plan.at, ends, plan.base - plan.at)) return false;
  kept = ends.find_first_not_of(std::string{kCtrlZ, '\0'}) == std::string::npos;
  return !kept || write_bytes(target, plan.at, std::string(ends.size(), '\0'));
}

// The line end (CR LF, 2 bytes, or LF, 1; else 0) that another program
// put at `at` of a file `size` bytes long, having found the line before
// it unfinished, and that line's last byte (`last`); -1 after a read error.
std::int64_t line_end_at(File& file, std::int64_t at, std::int64_t size, char& last) {
  std::string bytes;
  if (!read_bytes(file, at - 1, bytes, std::min<std::int64_t>(3, size - at + 1))) return -1;
  last = bytes[0];
  const std::string_view put = std::string_view(bytes).substr(1);
  return put.starts_with("\r\n") ? 2 : put.starts_with("\n") ? 1 : 0;
}

// Brings a file to the plan a journal holds, as a recovery does (commit.h).
// `stage`: the plan's first phase is known to be on the disk. `save`
// writes a new version of the plan, whose stage begins again, and `mark`
// records that its first phase is on the disk.
template <typename Save, typename Mark>
bool finish_plan(Plan plan, File& target, Journal& journal, bool stage, Save save, Mark mark) {
  for (int round = 0; round < kMostReplans; ++round) {
    const std::int64_t size = target.size();
    if (size < 0) return false;
    bool begun = stage;
    if (!stage) {
      const auto progress = progress_of(plan, target);
      if (!progress) return false;
      begun = *progress == Progress::Begun;
      if (!begun && plan.role == Role::Directory && !plan.cut) {
        // Zeros past the old end are a run's own: a first phase's append
        // that landed after another program's lines, and was cut off
        // before a journal held it there. Just as many as the plan drawn
        // where they begin grows the file by, they are its growth.
        const auto zeros = zeros_past(target, plan.base);
        if (!zeros) return false;
        if (zeros->at >= 0) {
          auto d = redraw_records(plan, target, journal, zeros->at);
          if (!d) return false;
          const std::int64_t from = std::max(d->plan.at, d->plan.base);
          // One more, after a text that ends in no Ctrl-Z: the first is the
          // Ctrl-Z that ended it, made a zero while the plan drawn behind
          // it was synced.
          const bool zeroed = d->plan.at == zeros->at && from == zeros->at &&
                              d->plan.end() - from == zeros->length - 1;
          if (zeroed) d = redraw_records(plan, target, journal, zeros->at, true);
          if (!d) return false;
          if (std::max(d->plan.at, d->plan.base) == zeros->at + (zeroed ? 1 : 0) &&
              d->plan.end() == zeros->at + zeros->length) {
            bool kept = false;
            if (!zero_ctrl_z_before_growth(target, d->plan, kept)) return false;
            // A board wrote at the Ctrl-Z meanwhile: looked at again.
            if (!kept) continue;
            if (!save(*d)) return false;
            plan = d->plan;
            continue;
          }
          // Fewer, a board having written over their first bytes: those
          // at the file's end come back out.
          if (zeros->at + zeros->length == target.size() && !target.truncate(zeros->at)) {
            return false;
          }
        }
        // Nothing of the records is in the file: they go where the file
        // ends now, after whatever others wrote since.
        auto d = redraw_records(plan, target, journal, target.size());
        if (!d) return false;
        if (d->plan.at != plan.at || d->plan.base != plan.base ||
            d->plan.records_at != plan.records_at) {
          if (!save(*d)) return false;
          plan = d->plan;
          continue;
        }
      }
    }
    if (!begun && plan.role == Role::Listing) {
      // Zeros past the old end are the run's own likewise: a first
      // phase's append that landed after an uploader's lines, cut off
      // before a version held it there. Just as many as the plan carried
      // to where they begin grows the file by, they are its growth, and
      // the lines before them come into it; fewer, ending on a page of the
      // file, they are that growth kept in part (the disk kept the size up
      // to a page). They are never cut off, as the uploader may be
      // appending after them.
      const auto zeros = zeros_past(target, plan.base);
      if (!zeros) return false;
      if (zeros->at > plan.base) {
        Draft d = carry_along(plan, journal, plan.length, target, plan.base, zeros->at);
        const std::int64_t growth = d.plan.end() - std::max(d.plan.at, d.plan.base);
        const std::int64_t until = zeros->at + zeros->length;
        if (zeros->length == growth || (zeros->length < growth && until % kPage == 0)) {
          if (!place_proof(d) || !save(d)) return false;
          plan = d.plan;
          continue;
        }
      }
    }
    // Shortened since by someone else: left as it is, every line kept.
    const std::int64_t foreign = foreign_from(plan, target, begun, stage);
    if (size < plan.at || size < foreign) return true;
    if (plan.ctrl_z && foreign == plan.end() - 1) {
      // A board wrote its record over the Ctrl-Z put back after the
      // records: the file no longer ends there, and the plan ends before.
      plan.length -= 1;
      plan.ctrl_z = false;
    }
    std::int64_t from = -1;
    std::int64_t keep = plan.length;
    if (size > foreign && foreign == plan.base && plan.end() != plan.base &&
        !moves_in_place(plan, size)) {
      from = foreign;  // another program's lines stand where the plan's bytes go
      // The Ctrl-Z a plan puts back after its records ends the file only
      // while nothing follows them.
      keep = plan.length - (plan.ctrl_z ? 1 : 0);
      if (begun) {
        // After the zeros the first phase put over the old end, a board
        // found an unfinished line, and ended it first: that line end goes.
        char last = 0;
        const std::int64_t put = line_end_at(target, foreign, size, last);
        if (put < 0) return false;
        if (last == '\0') from += put;
      }
    } else if (size > foreign && begun && foreign > plan.base && foreign < plan.end()) {
      // The disk kept the growth in part, and another program wrote after
      // it, ending the unfinished line it found there first: its lines
      // move behind the plan's bytes, its line end goes, and so does the
      // Ctrl-Z the plan put back after its records.
      char last = 0;
      const std::int64_t put = line_end_at(target, foreign, size, last);
      if (put < 0) return false;
      from = foreign + (last == '\n' ? 0 : put);
      keep = plan.length - (plan.ctrl_z ? 1 : 0);
    } else if (size > foreign && foreign == plan.end() && begun) {
      if (plan.ctrl_z) {
        // The Ctrl-Z came back a zero, and a board wrote after it: it ends
        // nothing, and goes, with a line end the board put before its
        // record, having found no line end there.
        char slot = 0;
        const std::int64_t put = line_end_at(target, plan.end(), size, slot);
        if (put < 0) return false;
        if (slot == '\0') {
          keep = plan.length - 1;
          from = plan.end() + put;
        }
      } else if (plan.role == Role::Directory && plan.length > 0) {
        // A board found the records' last line unfinished (a cut can leave
        // its end zeros) and put a line end first: no record begins so.
        char last = 0;
        std::string ours;
        const std::int64_t put = line_end_at(target, foreign, size, last);
        if (put > 0 && last != '\n' && journal.new_bytes(plan, plan.length - 1, 1, ours) &&
            ours == "\n") {
          from = foreign + put;
        }
      }
    }
    if (from >= 0) {
      // What others wrote moves behind the plan's bytes, held by a new
      // version of the plan first.
      Draft d = carry_along(plan, journal, keep, target, from, size);
      if (!place_proof(d) || !save(d)) return false;
      plan = d.plan;
      stage = false;
      continue;
    }
    if (!stage) {
      // A growth not begun is made as a run's first phase makes it; another
      // program met there is carried along too, never written over.
      const std::int64_t now = target.size();
      // Appended to since the plan was drawn where the file ended: drawn
      // again behind it first, never written over it.
      if (!begun && plan.role == Role::Directory && !plan.cut && now != plan.base) continue;
      const bool fresh = now == plan.base && plan.end() > plan.base;
      bool met = false;
      if (!first_phase(plan, target, journal, fresh, met)) {
        // Its zeros landed after another program's lines: they become the
        // growth of the plan drawn behind those, never cut off again, as a
        // program appending meanwhile would lose what it appended.
        if (met) continue;
        return false;
      }
      if (!target.sync() || !mark()) return false;
      stage = true;
      continue;
    }
    if (second_phase(plan, target, journal, true)) return true;
    // Lines appended in the instant before the cut, which comes only once
    // they are in a new plan: round again.
    if (plan.end() >= plan.base || target.size() <= plan.base) return false;
  }
  return false;
}

bool finish_directory(Journal& journal, DirectoryVersion& version, File& target, bool stage) {
  return finish_plan(
      version.plan, target, journal, stage,
      [&](Draft& d) {
        if (!journal.write_directory(version.link, version.generation + 1, d)) return false;
        version.plan = d.plan;
        version.generation += 1;
        return true;
      },
      [&] { return journal.set_stages(1); });
}

// FILES.BBS: lines others appended after its old end move behind the new
// bytes, held by a new version first; false, too, where that version would
// take the file along beyond `most` bytes.
bool finish_listing_plan(Journal& journal, AreaVersion& version, File& listing, bool stage,
                         std::int64_t most = std::numeric_limits<std::int64_t>::max()) {
  return finish_plan(
      *version.listing, listing, journal, stage,
      [&](Draft& d) {
        if (d.plan.base > most) return false;
        // The other plans' stages stay; the listing's begins again.
        if (!journal.write_area(version, &d, journal.stages() & ~std::uint64_t{1})) {
          return false;
        }
        version.listing = d.plan;
        return true;
      },
      [&] { return journal.set_stages(journal.stages() | 1); });
}

// Whether the run a directory file's journal (`version`) belongs to was
// committed and its plan still waits, and then (`staged`) whether the
// area journal holds the plan's stage. `own`: this run's area journal,
// being recovered. Nothing after a message.
std::optional<bool> committed(RunState& state, DirectoryStream& d, const DirectoryVersion& version,
                              Journal* own, const AreaVersion* own_version, bool& staged) {
  std::optional<AreaVersion> area;
  std::uint64_t stages = 0;
  if (own != nullptr && version.link.journal == own->file().identity()) {
    if (own_version != nullptr) area = *own_version;
    stages = own->stages();
  } else {
    PrivateFile found = state.host.open_private(version.link.location);
    if (found.trust != Trust::Trusted || found.file->identity() != version.link.journal) {
      if (state.test_run) state.print(kWaiting);
      if (!state.test_run) say_waiting(state, d.path, "run its area again");
      return std::nullopt;
    }
    Journal theirs(*found.file);
    if (theirs.read()) {
      area = theirs.area();
      stages = theirs.stages();
    }
  }
  // Never committed, or finished long since: nothing waits.
  if (!area || area->nonce != version.link.nonce) return false;
  const auto& named = area->directories;
  const auto at = std::find_if(named.begin(), named.end(),
                               [&](const DirectoryEntry& e) { return e.file == d.identity; });
  if (at == named.end()) return false;
  staged = (stages >> (at - named.begin() + 1) & 1U) != 0;
  return true;
}

// What a directory file's journal says of an interrupted plan, and the
// plan finished when it was committed. `own`: this run's area journal,
// being recovered. Returns 0, or 1 after a message.
int finish_pending_directory(RunState& state, DirectoryStream& d, Journal* own = nullptr,
                             const AreaVersion* own_version = nullptr) {
  Journal dj(*d.journal);
  if (!dj.read()) {
    // Empty, or cut off before it was whole: nothing was done by it.
    if (!state.test_run) dj.discard();
    return 0;
  }
  auto version = dj.directory();
  if (!finishable(state, dj, version.has_value(), journal_path(d))) return 1;
  if (version->plan.file != d.identity) {
    say_waiting(state, version->plan.name, "name it again");
    return 1;
  }
  bool staged = false;
  const auto waits = committed(state, d, *version, own, own_version, staged);
  if (!waits) return 1;
  if (!*waits) {
    if (!state.test_run) dj.clear(false);
    return 0;
  }
  if (state.test_run) {
    state.print(kWaiting);
    return 1;
  }
  // The area journal's stage is that of the plan as its run drew it; a
  // plan drawn again keeps its own.
  const bool stage = (version->generation == 0 && staged) || (dj.stages() & 1U) != 0;
  if (!finish_directory(dj, *version, *d.target, stage)) {
    state.print(message_of(d));
    return 1;
  }
  dj.finish(1);
  return 0;
}

// Locks the directory files, each through its journal and then its own
// lock, in the order every run follows, and finishes the plan an
// interrupted run left beside each.
bool lock_directories(RunState& state, const std::vector<DirectoryStream*>& streams,
                      Journal* own = nullptr, const AreaVersion* own_version = nullptr) {
  for (DirectoryStream* d : streams) {
    auto found = take_directory_journal(state, *d);
    if (found) {
      d->journal = std::move(found->file);
      d->held_for_us = take_courtesy_lock(state, *d->target, d->path);
    }
    if (!found || finish_pending_directory(state, *d, own, own_version) != 0) {
      release_all(state, streams);
      return false;
    }
  }
  return true;
}

// The bytes the two files begin with alike, up to `most`; -1 after a read
// error.
std::int64_t common_prefix(File& a, File& b, std::int64_t most) {
  std::string x;
  std::string y;
  std::int64_t at = 0;
  while (at < most) {
    const std::int64_t want = std::min(most - at, kBlock);
    if (!read_bytes(a, at, x, want) || !read_bytes(b, at, y, want)) return -1;
    const auto differ = std::mismatch(x.begin(), x.end(), y.begin());
    const auto same = static_cast<std::int64_t>(differ.first - x.begin());
    at += same;
    if (same < want) break;
  }
  return at;
}

// The plan for FILES.BBS: from its first byte that changes on, the new
// listing (nothing when it is emptied), then whatever other programs
// appended after the scan's last read.
std::optional<Draft> plan_listing(RunState& state, ListingEnd end, File& listing,
                                  std::int64_t size) {
  Draft d;
  Plan& p = d.plan;
  p.role = Role::Listing;
  p.file = listing.identity();
  p.name = state.listing_path;
  p.base = size;
  if (end == ListingEnd::Rewrite) {
    File& temp = state.temp_listing->file();
    const std::int64_t new_length = state.temp_listing->written();
    // What the new listing leaves as it was is never written: a listing that
    // only gained entries at its end costs only those.
    const std::int64_t kept =
        common_prefix(temp, listing, std::min(new_length, state.listing_read));
    if (kept < 0) return std::nullopt;
    p.at = kept;
    d.pieces.push_back(Piece{&temp, kept, new_length - kept, {}});
  }
  d.pieces.push_back(Piece{&listing, state.listing_read, size - state.listing_read, {}});
  p.length = 0;
  for (const Piece& piece : d.pieces) p.length += piece.length();
  return d;
}

// One file of the commit.
struct Part {
  File* file = nullptr;
  DirectoryStream* stream = nullptr;  // nullptr for FILES.BBS
  Journal* journal = nullptr;         // the journal that holds its new bytes
  Plan plan;
  std::string_view message;
  char old_last = 0;         // the byte a shrinking listing's first phase marks
  bool started = false;      // its first phase began
  bool met = false;          // another program appended in the same instant
  std::int64_t landed = -1;  // where the zeros of a first phase that met it landed
  int carries = 0;           // FILES.BBS's plan taken along behind an uploader's lines
  // More than 0 once a directory file's plan was drawn again, behind what
  // another program appended: its journal then holds its stage.
  std::uint64_t generation = 0;
};

// Draws a directory file's plan again behind what another program
// appended since (step 3), found before its first phase or by it (`met`),
// in a new version of its journal. Zeros the first phase appended are
// the new plan's growth when just as many (`grown`); else they come back
// out first. False when they cannot, or the journal cannot be written.
bool plan_behind(Part& p, const JournalLink& link, bool& grown) {
  grown = false;
  std::optional<ZeroRun> zeros = ZeroRun{};
  if (p.met && p.landed >= 0) {
    // The append said where its zeros landed: those bytes are the run's,
    // whatever a board that looked at the end before they landed wrote
    // over them since.
    zeros = ZeroRun{p.landed, p.plan.end() - std::max(p.plan.at, p.plan.base)};
  } else if (p.met) {
    zeros = zeros_past(*p.file, p.plan.base);
  }
  if (!zeros) return false;
  const std::int64_t until = zeros->at >= 0 ? zeros->at : p.file->size();
  auto d = redraw_records(p.plan, *p.file, *p.journal, until);
  if (!d) return false;
  // A line left unfinished before them is a record a DOS board began at a
  // Ctrl-Z there and went on with over the zeros: boards write whole lines.
  grown = zeros->at >= 0 && d->plan.base == zeros->at &&
          d->plan.end() - d->plan.base == zeros->length && d->plan.records_at == 0;
  if (grown && !zero_ctrl_z_before_growth(*p.file, d->plan, grown)) return false;
  if (zeros->at >= 0 && !grown) {
    if (!undo_first_phase(p.plan, *p.file, p.old_last, true)) return false;
    d = redraw_records(p.plan, *p.file, *p.journal, p.file->size());
    if (!d) return false;
  }
  p.met = false;
  if (!p.journal->write_directory(link, p.generation + 1, *d)) return false;
  p.generation += 1;
  p.plan = d->plan;
  p.started = grown;
  return true;
}

// A plan another run left beside one of the run's directory files, or a
// stale one, is finished or emptied now, whether or not this run writes
// to the file.
int finish_beside_directories(RunState& state) {
  for (DirectoryStream* d : directory_streams(state)) {
    PrivateFile found = d->folder->open_private(directory_journal_name(d->name), false);
    if (found.trust != Trust::Trusted || found.file->size() <= 0) continue;
    if (state.test_run) {
      d->journal = std::move(found.file);
      const int status = finish_pending_directory(state, *d);
      d->journal.reset();
      if (status != 0) return status;
      continue;
    }
    found.file.reset();
    if (!lock_directories(state, {d})) return 1;
    release_directory(state, *d);
  }
  return 0;
}

// What the commit's first checks found.
enum class Checked { Go, Nothing, OnlyEmptied, Failed };

Checked failed(RunState& state, std::string_view message) {
  state.print(message);
  return Checked::Failed;
}

// The checks a commit makes before it changes anything, which a test run
// makes in its stead; `streams`: the directory files with records, `size`:
// FILES.BBS's size now.
Checked check_commit(RunState& state, ListingEnd end, std::vector<DirectoryStream*>& streams,
                     std::int64_t& size) {
  for (DirectoryStream* stream : directory_streams(state)) {
    if (!stream->records) continue;
    if (!stream->records->flush()) return failed(state, message_of(*stream));
    if (stream->records->written() > 0) streams.push_back(stream);
  }
  if (end == ListingEnd::Leave && streams.empty()) return Checked::Nothing;
  File& listing = state.listing->file();
  // The run changes the file it read, and only while FILES.BBS still names
  // it: a listing put in its place meanwhile was never read.
  if (end != ListingEnd::Leave &&
      (!listing.writable() || state.area->identity_of(state.listing_name) != listing.identity())) {
    return failed(state, kListingWriteError);
  }
  size = listing.size();
  if (size < state.listing_read) return failed(state, kListingWriteError);
  if (end != ListingEnd::Leave && size - state.listing_read > kMostCarried) {
    return failed(state, kListingKeptGrowing);
  }
  if (end == ListingEnd::Empty && streams.empty() && size == state.listing_read) {
    return Checked::OnlyEmptied;
  }
  // The area journal a test run does not make, the run makes beside
  // FILES.BBS.
  if (!state.area_journal && !(state.test_run && state.area->may_add_files())) {
    return failed(state, kNoJournal);
  }
  if (state.temp_listing && !state.temp_listing->flush()) return failed(state, kTempWriteError);
  return Checked::Go;
}

// A run's commit, step by step as commit.h runs them.
struct Commit {
  Commit(RunState& state, ListingEnd end, std::vector<DirectoryStream*> streams, std::int64_t size);
  Commit(const Commit&) = delete;
  Commit& operator=(const Commit&) = delete;

  int write_journals();
  int first_phases();
  int second_phases();
  void finish();

  RunState& state;
  ListingEnd end;
  File& listing;
  std::int64_t size;  // FILES.BBS's size as the commit began
  std::vector<DirectoryStream*> streams;
  std::vector<Journal> journals;  // beside the directory files, as `streams`
  Journal area;
  JournalLink link;
  std::optional<Draft> listing_draft;
  AreaVersion version;  // what the area journal holds once it is written
  std::vector<Part> parts;

 private:
  int plan_directories();
  int first_phase_of(Part& p);
  std::optional<std::string_view> carry_listing_to(Part& p, std::int64_t until);
  std::optional<std::string_view> carry_listing(Part& p);
  std::optional<std::string_view> grow_behind_uploader(Part& p, std::int64_t landed);
  std::optional<std::string_view> carry_before_cut();
  int give_up(std::string_view message);
  int undo(std::string_view message);
  int stop(std::string_view message);
};

Commit::Commit(RunState& state_, ListingEnd end_, std::vector<DirectoryStream*> streams_,
               std::int64_t size_)
    : state(state_),
      end(end_),
      listing(state_.listing->file()),
      size(size_),
      streams(std::move(streams_)),
      area(*state_.area_journal),
      link{state_.host.unique_token(), state_.area_journal->identity(),
           state_.area->location().empty()
               ? std::string()
               : state_.area->location() + "/" + std::string(kAreaJournalName)} {
  // The parts hold pointers to the journals.
  journals.reserve(streams.size());
}

// Before the area journal is on the disk: nothing was changed.
int Commit::give_up(std::string_view message) {
  for (Journal& j : journals) j.clear(false);
  area.clear(false);
  return stop(message);
}

// Before the first phases' stage is on the disk: every first phase begun
// comes back out and the area journal is emptied on the disk; where one
// cannot, the journals stay for the next run.
int Commit::undo(std::string_view message) {
  bool undone = true;
  for (Part& p : parts) {
    if (p.started) undone = undo_first_phase(p.plan, *p.file, p.old_last, p.met) && undone;
  }
  if (undone && area.clear(true)) {
    for (Journal& j : journals) j.clear(false);
  }
  return stop(message);
}

// From the stage on: the journals stay, and the next run finishes the
// commit.
int Commit::stop(std::string_view message) {
  release_all(state, streams);
  state.print(message);
  return 1;
}

// Step 2: each directory file's plan, in the journal beside it, synced
// together.
int Commit::plan_directories() {
  for (DirectoryStream* stream : streams) {
    const auto ending = learn_ending(*stream->target, stream->target->size());
    if (!ending) return give_up(message_of(*stream));
    Draft d = plan_records(stream->identity, *ending, stream->records->file(), 0,
                           stream->records->written());
    d.plan.name = stream->path;
    journals.emplace_back(*stream->journal);
    // The journal beside a directory file shares its disk: a failure to
    // write it is a failure to write to that file.
    if (!journals.back().write_directory(link, 0, d)) return give_up(message_of(*stream));
    parts.push_back({stream->target.get(), stream, &journals.back(), d.plan, message_of(*stream)});
    version.directories.push_back({stream->identity, stream->journal->identity(), stream->path});
  }
  std::vector<File*> beside;
  beside.reserve(streams.size());
  for (DirectoryStream* stream : streams) beside.push_back(stream->journal.get());
  if (const auto failed = state.host.sync_all(beside)) {
    return give_up(message_of(*streams[*failed]));
  }
  return 0;
}

// Step 2: the directory files' plans, then the area journal.
int Commit::write_journals() {
  if (plan_directories() != 0) return 1;
  if (end != ListingEnd::Leave) {
    listing_draft = plan_listing(state, end, listing, size);
    if (!listing_draft || !place_proof(*listing_draft)) return give_up(kListingReadError);
  }
  // Before the commit a stop changes nothing.
  if (state.host.interrupted()) return give_up(kInterruptedMessage);
  version.nonce = link.nonce;
  if (!area.write_area(version, listing_draft ? &*listing_draft : nullptr, 0, true)) {
    return give_up(kTempWriteError);
  }
  if (listing_draft) {
    version.listing = listing_draft->plan;
    parts.insert(parts.begin(),
                 {&listing, nullptr, &area, listing_draft->plan, kListingWriteError});
  }
  return 0;
}

// Step 3: the lines appended to FILES.BBS from its plan's base up to
// `until` come into its plan, by a new version of the area journal.
// Returns nothing, or what went wrong.
std::optional<std::string_view> Commit::carry_listing_to(Part& p, std::int64_t until) {
  if (until - state.listing_read > kMostCarried || ++p.carries > kMostCarries) {
    return kListingKeptGrowing;
  }
  Draft d = carry_along(p.plan, area, p.plan.length, listing, p.plan.base, until);
  if (!place_proof(d) || !area.write_area(version, &d, 0)) return kTempWriteError;
  version.listing = d.plan;
  p.plan = d.plan;
  return std::nullopt;
}

// Step 3: lines appended to FILES.BBS since it was planned come into its
// plan, unless its second phase moves them down in place. Returns
// nothing, or what went wrong.
std::optional<std::string_view> Commit::carry_listing(Part& p) {
  for (;;) {
    const std::int64_t now = listing.size();
    if (now < 0) return kListingWriteError;
    if (now == p.plan.base || p.plan.end() == p.plan.base || moves_in_place(p.plan, now)) {
      return std::nullopt;
    }
    if (now < p.plan.base) return kListingKeptGrowing;
    if (const auto wrong = carry_listing_to(p, now)) return wrong;
  }
}

// Step 3: the zeros FILES.BBS's first phase appended landed at `landed`,
// after lines an uploader appended first: those come into the plan, whose
// growth the zeros then are, exactly as many, and its bytes go into them.
// They are never cut off, as the uploader may have appended after them.
// Returns nothing, or what went wrong.
std::optional<std::string_view> Commit::grow_behind_uploader(Part& p, std::int64_t landed) {
  const std::int64_t growth = p.plan.end() - std::max(p.plan.at, p.plan.base);
  // Not carried: the zeros after the uploader's lines come back out, when
  // nothing follows them.
  if (const auto wrong = carry_listing_to(p, landed)) return wrong;
  p.met = false;
  bool met = false;
  if (p.plan.end() - std::max(p.plan.at, p.plan.base) != growth || p.plan.base != landed ||
      !first_phase(p.plan, *p.file, *p.journal, false, met)) {
    return kListingWriteError;
  }
  return std::nullopt;
}

// One file's first phase (step 3), drawn again behind what another
// program appended first.
int Commit::first_phase_of(Part& p) {
  for (int round = 0;; ++round) {
    if (p.stream == nullptr) {
      if (const auto wrong = carry_listing(p)) return undo(*wrong);
    }
    if (p.plan.proof >= 0 && p.plan.proof < p.plan.base) {
      std::string last;
      if (!read_bytes(*p.file, p.plan.proof, last, 1)) return undo(p.message);
      p.old_last = last[0];
    }
    bool grown = false;
    if (p.stream != nullptr && p.plan.end() > p.plan.base) {
      // A board appended since the plan was drawn: drawn again behind it.
      const std::int64_t now = p.file->size();
      if (now < 0) return undo(p.message);
      if (now != p.plan.base && (round < kMostRedrawsBefore || p.plan.ctrl_z)) {
        if (round >= kMostReplans || !plan_behind(p, link, grown)) return undo(p.message);
        continue;
      }
    }
    p.started = true;
    if (first_phase(p.plan, *p.file, *p.journal, true, p.met, &p.landed)) return 0;
    if (p.stream != nullptr && p.met && round < kMostReplans) {
      if (!plan_behind(p, link, grown)) return undo(p.message);
      // The zeros that landed after the other program's lines are the
      // new plan's growth: its bytes go into them.
      bool unmet = false;
      if (grown && first_phase(p.plan, *p.file, *p.journal, false, unmet)) return 0;
      if (grown) return undo(p.message);
      continue;
    }
    if (p.stream == nullptr && p.met && p.landed >= 0) {
      const auto wrong = grow_behind_uploader(p, p.landed);
      return wrong ? undo(*wrong) : 0;
    }
    return undo(p.message);
  }
}

// Step 3: the first phases, synced together, then their stages.
int Commit::first_phases() {
  for (Part& p : parts) {
    if (first_phase_of(p) != 0) return 1;
  }
  std::vector<File*> files;
  files.reserve(parts.size());
  for (Part& p : parts) files.push_back(p.file);
  if (const auto failed = state.host.sync_all(files)) return undo(parts[*failed].message);
  for (Part& p : parts) {
    if (p.generation > 0 && !p.journal->set_stages(1)) return stop(p.message);
  }
  // FILES.BBS's bit, and one a directory file after it.
  if (!area.set_stages((std::uint64_t{2} << streams.size()) - 1)) return stop(kTempWriteError);
  return 0;
}

// Step 4: lines appended to a shrinking FILES.BBS since its first phase,
// more than move down in place of its old bytes, come into its plan before
// it is cut, as a recovery takes them along, round after round while an
// uploader goes on appending, within the bounds of step 3. Returns
// nothing, or what went wrong.
std::optional<std::string_view> Commit::carry_before_cut() {
  // Nothing appended: the second phase failed.
  if (listing.size() <= version.listing->base) return kListingWriteError;
  // Each try takes them along for as many rounds as a recovery does.
  const std::int64_t most = state.listing_read + kMostCarried;
  for (int rounds = 0; rounds < kMostCarries; rounds += kMostReplans) {
    const std::int64_t base = version.listing->base;
    if (finish_listing_plan(area, version, listing, (area.stages() & 1U) != 0, most)) {
      return std::nullopt;
    }
    if (listing.size() > most) return kListingGrewAfterStages;
    // Nothing appended during the try: it failed for another reason.
    if (listing.size() <= base) return kListingWriteError;
  }
  return kListingGrewAfterStages;
}

// Step 4: the second phases, synced together.
int Commit::second_phases() {
  std::rotate(parts.begin(), parts.begin() + (listing_draft ? 1 : 0), parts.end());
  std::vector<File*> written;
  for (Part& p : parts) {
    const bool done = second_phase(p.plan, *p.file, *p.journal, false, false);
    if (!done && p.stream == nullptr && p.plan.end() < p.plan.base) {
      if (const auto wrong = carry_before_cut()) return stop(*wrong);
    } else if (!done) {
      return stop(p.message);
    }
    written.push_back(p.file);
  }
  if (const auto failed = state.host.sync_all(written)) return stop(parts[*failed].message);
  return 0;
}

// Step 5.
void Commit::finish() {
  for (Journal& j : journals) j.finish(1);
  area.finish(2);
  release_all(state, streams);
}

// The directory files an area journal names, among the run's, matched by
// their identity; false after a message when the run does not name one.
bool named_streams(RunState& state, const AreaVersion& version,
                   std::vector<DirectoryStream*>& streams) {
  const auto mine = directory_streams(state);
  for (const DirectoryEntry& e : version.directories) {
    const auto match = std::find_if(mine.begin(), mine.end(),
                                    [&](DirectoryStream* s) { return s->identity == e.file; });
    if (match == mine.end()) {
      say_waiting(state, e.name, "name it again");
      return false;
    }
    streams.push_back(*match);
  }
  return true;
}

}  // namespace

std::vector<DirectoryStream*> directory_streams(RunState& state) {
  std::vector<DirectoryStream*> out;
  for (DirectoryFile* d : {&state.fms_dir, &state.dir_file}) {
    if (d->is_open() && std::find(out.begin(), out.end(), d->stream.get()) == out.end()) {
      out.push_back(d->stream.get());
    }
  }
  std::sort(out.begin(), out.end(), [](const DirectoryStream* a, const DirectoryStream* b) {
    return std::tie(a->identity.device, a->identity.number) <
           std::tie(b->identity.device, b->identity.number);
  });
  return out;
}

int take_area(RunState& state) {
  const std::string path = join_path(state.area_dir, kAreaJournalName);
  auto found = take_journal(state, *state.area, kAreaJournalName, path, state.listing_path);
  if (!found) return 1;
  // An area this user may not write has no journal: a run that would
  // change it fails at its commit; a test run needs none.
  if (found->trust == Trust::Absent) return 0;
  state.area_journal = std::move(found->file);
  for (int tries = 0;; ++tries) {
    File& listing = state.listing->file();
    take_courtesy_lock(state, listing, state.listing_path);
    // The listing may have been replaced while this run waited: the file
    // read is the one FILES.BBS names now. One that keeps being replaced
    // is taken as it is the hundredth time.
    if (state.area->identity_of(state.listing_name) == listing.identity() || tries >= 100) break;
    auto again = state.area->open_listing(state.listing_name);
    if (!again) {
      state.print("File not found: " + printable(state.listing_path) + ".\n");
      return 1;
    }
    state.listing = std::make_unique<TextReader>(std::move(again), &state.host);
  }
  return 0;
}

void leave_area(RunState& state) {
  // A directory file held since before the scan, that the commit did not
  // take, is let go here.
  for (DirectoryStream* d : directory_streams(state)) release_directory(state, *d);
  if (!state.area_journal) return;
  let_go(state, *state.area, kAreaJournalName, *state.area_journal);
  state.area_journal.reset();
}

int hold_directory_files(RunState& state) {
  if (state.test_run) return 0;
  return lock_directories(state, directory_streams(state)) ? 0 : 1;
}

int commit_run(RunState& state, ListingEnd end) {
  std::vector<DirectoryStream*> streams;
  std::int64_t size = 0;
  const Checked checked = check_commit(state, end, streams, size);
  if (checked == Checked::OnlyEmptied) {
    // Emptied and nothing else: one cut, which no cut-off can tear.
    File& listing = state.listing->file();
    if (listing.truncate(0) && listing.sync()) return 0;
    state.print(kListingWriteError);
    return 1;
  }
  if (checked != Checked::Go) return checked == Checked::Failed ? 1 : 0;
  // Those held since before the scan are locked already.
  std::vector<DirectoryStream*> unheld;
  for (DirectoryStream* d : streams) {
    if (!d->journal) unheld.push_back(d);
  }
  if (!lock_directories(state, unheld)) return 1;
  Commit commit(state, end, std::move(streams), size);
  if (commit.write_journals() != 0 || commit.first_phases() != 0 || commit.second_phases() != 0) {
    return 1;
  }
  commit.finish();
  return 0;
}

int rehearse_commit(RunState& state, ListingEnd end) {
  // The checks of commit_run, each right asked of the host where the
  // commit would use it.
  std::vector<DirectoryStream*> streams;
  std::int64_t size = 0;
  const Checked checked = check_commit(state, end, streams, size);
  if (checked != Checked::Go) return checked == Checked::Failed ? 1 : 0;
  // Each journal beside a directory file met as the run meets it.
  for (DirectoryStream* d : streams) {
    if (!take_directory_journal(state, *d)) return 1;
  }
  return 0;
}

int recover_interrupted_run(RunState& state) {
  if (stop_at_old_journal(state) != 0) return 1;
  if (!state.area_journal) return 0;
  Journal area(*state.area_journal);
  if (!area.read()) {
    // Empty, or cut off before it was whole: nothing was done by it.
    if (!state.test_run) area.discard();
    return finish_beside_directories(state);
  }
  auto version = area.area();
  if (!finishable(state, area, version.has_value(), join_path(state.area_dir, kAreaJournalName))) {
    return 1;
  }
  if (state.test_run) {
    state.print(kWaiting);
    return 1;
  }
  std::vector<DirectoryStream*> streams;
  if (!named_streams(state, *version, streams) ||
      !lock_directories(state, streams, &area, &*version)) {
    return 1;
  }
  if (version->listing && version->listing->file == state.listing->file().identity() &&
      !finish_listing_plan(area, *version, state.listing->file(), (area.stages() & 1U) != 0)) {
    release_all(state, streams);
    state.print(kListingWriteError);
    return 1;
  }
  area.finish(2);
  release_all(state, streams);
  return finish_beside_directories(state);
}

}  // namespace quilldex
