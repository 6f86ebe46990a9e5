#include "commit/commit.h"

#include <algorithm>
#include <vector>

#include "commit/journal.h"
#include "commit/legacy.h"
#include "commit/plan.h"

namespace quilldex {

namespace {

constexpr int kLockStepMilliseconds = 20;
constexpr int kMostReplans = 16;
constexpr std::int64_t kCompareBlock = std::int64_t{64} * 1024;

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

// The run's directory files, each once, in the order every run locks them.
std::vector<DirectoryStream*> directory_streams(RunState& state) {
  std::vector<DirectoryStream*> out;
  for (DirectoryFile* d : {&state.fms_dir, &state.dir_file}) {
    if (d->is_open() && std::find(out.begin(), out.end(), d->stream.get()) == out.end()) {
      out.push_back(d->stream.get());
    }
  }
  std::sort(out.begin(), out.end(), [](const DirectoryStream* a, const DirectoryStream* b) {
    return a->identity.device != b->identity.device ? a->identity.device < b->identity.device
                                                    : a->identity.number < b->identity.number;
  });
  return out;
}

void unlock_all(std::vector<Target>& targets) {
  for (Target& t : targets) {
    if (t.locked) t.file->unlock();
    t.locked = false;
  }
}

// Locks every directory file among the targets; false after the message.
bool lock_directories(RunState& state, std::vector<Target>& targets) {
  for (Target& t : targets) {
    if (t.stream == nullptr) continue;
    const Waited waited = lock_patiently(state, *t.file, t.stream->path);
    if (waited != Waited::Locked) {
      if (waited == Waited::Interrupted) state.print(kInterruptedMessage);
      unlock_all(targets);
      return false;
    }
    t.locked = true;
  }
  return true;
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

// The bytes the two files begin with alike, up to `most`; -1 after a read
// error.
std::int64_t common_prefix(File& a, File& b, std::int64_t most) {
  std::string x;
  std::string y;
  std::int64_t at = 0;
  while (at < most) {
    const std::int64_t want = std::min(most - at, kCompareBlock);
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
  d.target = &listing;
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
  for (const Piece& piece : d.pieces) p.length += piece.size;
  return d;
}

void say_in_the_way(RunState& state, const std::string& path, Trust trust) {
  std::string_view why;
  switch (trust) {
    case Trust::Link:
      why = "it is a link";
      break;
    case Trust::NotRegular:
      why = "it is not a regular file";
      break;
    case Trust::OtherLinks:
      why = "it has other links";
      break;
    case Trust::OtherOwner:
      why = "it belongs to another user";
      break;
    case Trust::OthersMayWrite:
      why = "others may write to it";
      break;
    case Trust::Unreadable:
    case Trust::Trusted:
    case Trust::Absent:
      why = "it cannot be examined";
      break;
  }
  state.print(path + " is in the way: " + std::string(why) + ".\n");
}

}  // namespace

Waited lock_patiently(RunState& state, File& file, std::string_view name) {
  bool said = false;
  const int steps = kLockPatienceSeconds * 1000 / kLockStepMilliseconds;
  for (int step = 0;; ++step) {
    const LockState got = file.try_lock();
    // A file system that keeps no locks still lets the run go on, unguarded.
    if (got != LockState::Busy) return Waited::Locked;
    if (state.host.interrupted()) return Waited::Interrupted;
    if (step >= steps) {
      state.print(std::string(name) + " stayed locked; nothing was changed.\n");
      return Waited::TimedOut;
    }
    if (!said) {
      state.print("Waiting for " + std::string(name) + ", locked by another program.\n");
      said = true;
    }
    state.host.pause(kLockStepMilliseconds);
  }
}

int commit_run(RunState& state, ListingEnd end) {
  File& listing = state.listing->file();
  std::vector<Target> targets;
  for (DirectoryStream* stream : directory_streams(state)) {
    if (!stream->records) continue;
    if (!stream->records->flush()) {
      state.print(message_of(*stream));
      return 1;
    }
    if (stream->records->written() > 0) {
      targets.push_back({stream->target.get(), stream, message_of(*stream)});
    }
  }
  if (end == ListingEnd::Leave && targets.empty()) return 0;
  if (end != ListingEnd::Leave) {
    // The run changes the file it read, and only while FILES.BBS still
    // names it: a listing put in its place meanwhile was never read.
    if (!listing.writable() || state.host.identity_of(state.listing_path) != listing.identity()) {
      state.print(kListingWriteError);
      return 1;
    }
  }
  const std::int64_t size = listing.size();
  if (size < state.listing_read) {
    state.print(kListingWriteError);
    return 1;
  }
  if (end == ListingEnd::Empty && targets.empty() && size == state.listing_read) {
    // Emptied and nothing else: one cut, which no cut-off can tear.
    if (!listing.truncate(0) || !listing.sync()) {
      state.print(kListingWriteError);
      return 1;
    }
    return 0;
  }

  if (!lock_directories(state, targets)) return 1;
  std::vector<Draft> drafts;
  for (Target& t : targets) {
    const auto ending = learn_ending(*t.file, t.file->size());
    std::optional<Draft> d;
    if (ending) {
      d = plan_records(*t.file, *ending, t.stream->records->file(), t.stream->records->written());
    }
    if (!d) {
      state.print(t.message);
      unlock_all(targets);
      return 1;
    }
    d->plan.name = t.stream->path;
    drafts.push_back(std::move(*d));
  }
  if (end != ListingEnd::Leave) {
    if (state.temp_listing && !state.temp_listing->flush()) {
      state.print(kTempWriteError);
      unlock_all(targets);
      return 1;
    }
    auto d = plan_listing(state, end, listing, size);
    if (!d) {
      state.print(kListingReadError);
      unlock_all(targets);
      return 1;
    }
    targets.push_back({&listing, nullptr, kListingWriteError});
    drafts.push_back(std::move(*d));
  }

  const std::string path = journal_path(state.area_dir);
  auto made = state.host.create_private(path);
  if (!made) {
    state.print(kNoJournal);
    unlock_all(targets);
    return 1;
  }
  Journal journal(state.host, path, std::move(made));
  // Before the commit a stop changes nothing.
  auto give_up = [&](std::string_view message) {
    journal.remove();
    unlock_all(targets);
    state.print(message);
    return 1;
  };
  if (state.host.interrupted()) return give_up(kInterruptedMessage);
  auto plans = journal.write_first(drafts);
  if (!plans) {
    // A file that could not be read says so; else the journal failed.
    for (const Draft& d : drafts) {
      if (d.unreadable == nullptr) continue;
      if (d.unreadable == &listing) return give_up(kListingReadError);
      for (const Target& t : targets) {
        if (t.stream != nullptr && d.unreadable == t.file) return give_up(t.message);
      }
    }
    return give_up(kTempWriteError);
  }
  if (!state.host.sync_directory(path)) return give_up(kTempWriteError);

  // Committed. The directory files first: a failure there takes their
  // records back out, and the run changes nothing after all.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (bring_to_plan(*plans, i, *targets[i].file, journal, true)) continue;
    if (targets[i].stream == nullptr) {
      // FILES.BBS did not take its new state: the journal stays, and the
      // next run finishes it.
      unlock_all(targets);
      state.print(kListingWriteError);
      return 1;
    }
    bool undone = true;
    for (std::size_t j = 0; j <= i; ++j)
      undone = undo_records((*plans)[j], *targets[j].file, journal) && undone;
    unlock_all(targets);
    if (undone) {
      journal.remove();
      state.host.sync_directory(path);
    }
    state.print(targets[i].message);
    return 1;
  }
  unlock_all(targets);
  journal.remove();
  return 0;
}

int recover_interrupted_run(RunState& state) {
  const std::string path = journal_path(state.area_dir);
  PrivateFile found = state.host.open_private(path);
  if (found.trust != Trust::Absent) {
    if (found.trust != Trust::Trusted) {
      say_in_the_way(state, path, found.trust);
      return 1;
    }
    Journal journal(state.host, path, std::move(found.file));
    auto plans = journal.read();
    if (plans && state.test_run) {
      state.print("An interrupted run is waiting; the next run finishes it.\n");
      return 1;
    }
    if (!plans) {
      // Never whole, so nothing was changed yet; a test run leaves it for
      // the next run to remove.
      if (!state.test_run) journal.remove();
    } else {
      std::vector<Target> targets;
      const auto streams = directory_streams(state);
      for (const Plan& plan : *plans) {
        if (plan.role == Role::Listing) {
          // FILES.BBS replaced by another file since: its plan cannot apply.
          File& listing = state.listing->file();
          targets.push_back(
              {plan.file == listing.identity() ? &listing : nullptr, nullptr, kListingWriteError});
          continue;
        }
        const auto match = std::find_if(streams.begin(), streams.end(), [&](DirectoryStream* s) {
          return s->identity == plan.file;
        });
        if (match == streams.end()) {
          state.print("An interrupted run is waiting to write to " + plan.name +
                      "; name it again.\n");
          return 1;
        }
        targets.push_back({(*match)->target.get(), *match, message_of(**match)});
      }
      if (!lock_directories(state, targets)) return 1;
      // Before anything is written: a journal that would write over bytes
      // it does not carry is none a run wrote, and nothing is done by it.
      for (std::size_t i = 0; i < targets.size(); ++i) {
        if (targets[i].stream == nullptr) continue;
        const auto how = resolve((*plans)[i], *targets[i].file, journal);
        if (!how || how->kind == Resolution::Refuse) {
          unlock_all(targets);
          if (!how) {
            state.print(targets[i].message);
          } else {
            state.print(path + " is in the way: it is not a journal a run of quilldex wrote.\n");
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
        if (!bring_to_plan(*plans, i, *targets[i].file, journal, false)) {
          unlock_all(targets);
          state.print(targets[i].message);
          return 1;
        }
      }
      unlock_all(targets);
      journal.remove();
    }
  }
  return recover_legacy_journal(state);
}

}  // namespace quilldex
