// Journals as a cut can leave them, and journals made by someone else: a
// torn one means nothing was committed and goes; a whole one is finished;
// one that is not this user's alone, or no journal a run wrote, is left
// where it is, and the run changes nothing.
#include "commit/journal.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "commit/hash.h"
#include "host/memory_host.h"
#include "journal_bytes.h"
#include "program_support.h"

namespace quilldex {
namespace {

using testing::run;
using testing::Scratch;
using testing::settled;

const std::string M = "\xAE";
const std::string Z = "\x1A";
const std::string kFms42 = std::string(78, '=') + "\r\n";

// An area with FMS and DIR files, one new entry and one processed.
void lay_out(MemoryHost& host) {
  host.set_now(700000000);
  host.put("AREA\\FILES.BBS", "NEW.ZIP      New upload\r\nOLD.ZIP      Processed" + M + "\r\n",
           668355600);
  host.put("AREA\\NEW.ZIP", "n", 668355600);
  host.put("AREA\\FMS.DIR", kFms42 + "OLD.ZIP             1  03-07-91  Processed" +
                                std::string(32, ' ') + "UT \r\n" + Z);
  host.put("AREA\\DIR.TXT", "Earlier record\r\n");
}

const std::vector<std::string> kArgs{"-A", "AREA",          "-F", "AREA\\FMS.DIR", "ut",
                                     "-D", "AREA\\DIR.TXT", "-K"};

// The area as a run cut off right after its commit leaves it: every
// journal whole and on the disk, nothing of the files written yet. The
// syncs up to there: the three journals made (their folder, once each),
// the two directory files' journals, then the area's.
std::unique_ptr<MemoryHost> committed_but_not_applied(std::map<std::string, std::string>* clean) {
  MemoryHost reference;
  lay_out(reference);
  EXPECT_EQ(run(reference, kArgs).status, 0);
  if (clean != nullptr) *clean = settled(reference.files());
  for (int cut = 1;; ++cut) {
    MemoryHost host;
    lay_out(host);
    host.cut_power_at(cut);
    try {
      run(host, kArgs);
    } catch (const MemoryHost::PowerCut&) {
    }
    if (host.syncs() == 6) {
      std::mt19937 random(1);
      auto kept = host.survivors(2, random);
      return std::move(kept.front());
    }
  }
}

TEST(Journal, OneTornByACutMeansNothingWasCommittedAndGoes) {
  std::map<std::string, std::string> clean;
  const auto whole = committed_but_not_applied(&clean);
  const std::string* journal = whole->get("AREA\\FILES.BBS.QDL");
  ASSERT_NE(journal, nullptr);
  ASSERT_GT(journal->size(), 1100U);
  const struct {
    const char* what;
    std::function<std::string(std::string)> tear;
  } cases[] = {
      {"all zeros", [](std::string j) { return std::string(j.size(), '\0'); }},
      {"its slots only", [](std::string j) { return j.substr(0, 1024); }},
      {"the first slot's sector zeroed",
       [](std::string j) { return std::string(512, '\0') + j.substr(512); }},
      {"the first body sector zeroed",
       [](std::string j) { return j.replace(1024, 512, std::string(512, '\0')); }},
      {"the last body sector zeroed",
       [](std::string j) {
         const std::size_t last = (j.size() - 1) / 512 * 512;
         return j.replace(last, j.size() - last, std::string(j.size() - last, '\0'));
       }},
      {"a byte of the body wrong",
       [](std::string j) {
         const char flipped = static_cast<char>(j.at(1100) ^ 1);
         return j.replace(1100, 1, 1, flipped);
       }},
      {"the body short", [](std::string j) { return j.substr(0, j.size() - 40); }},
      {"empty", [](const std::string&) { return std::string(); }},
  };
  for (const auto& c : cases) {
    std::mt19937 random(1);
    auto copies = whole->survivors(1, random);
    MemoryHost* host = copies.front().get();
    host->rewrite("AREA\\FILES.BBS.QDL", c.tear(*journal));
    // A test run sees the same: nothing waits, and it leaves the journals.
    const auto before = host->files();
    auto test_args = kArgs;
    test_args.push_back("-T");
    EXPECT_EQ(run(*host, test_args).status, 0) << c.what;
    EXPECT_EQ(host->files(), before) << c.what;
    const auto result = run(*host, kArgs);
    // Gone, and the night's run done as if it had never been there: the
    // directory files' journals, whose run never committed, go with it.
    EXPECT_EQ(result.status, 0) << c.what << "\n" << result.out;
    EXPECT_EQ(settled(host->files()), clean) << c.what;
  }
  // Whole, it is finished, and the run then has nothing left to do.
  auto result = run(*whole, kArgs);
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_TRUE(result.out.ends_with("No new files added.\n\n")) << result.out;
  EXPECT_EQ(settled(whole->files()), clean);
}

TEST(Journal, AWaitingOneIsLeftAloneByATestRun) {
  std::map<std::string, std::string> clean;
  const auto whole = committed_but_not_applied(&clean);
  const auto before = whole->files();
  auto args = kArgs;
  args.push_back("-TEST");
  const auto result = run(*whole, args);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.ends_with(
      "An interrupted run is waiting; the next run finishes it.\nTest run: no file changed.\n"))
      << result.out;
  EXPECT_EQ(whole->files(), before);
  // And the next real run finishes it.
  EXPECT_EQ(run(*whole, kArgs).status, 0);
  EXPECT_EQ(settled(whole->files()), clean);
}

// The bytes of a journal whose whole version holds `body`.
std::string forged(const std::string& body) {
  std::string slot = "QDXSLOT2";
  auto put = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) slot.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put(1);
  put(1024);
  put(body.size());
  put(hash64(body));
  put(0);
  put(hash64(slot));
  slot.resize(512, '\0');
  return slot + std::string(512, '\0') + body;
}

// Writes, as only a program of this user's could, an area journal whose
// whole version holds `body`.
void forge(MemoryHost& host, const std::string& body,
           const std::string& path = "AREA\\FILES.BBS.QDL") {
  host.put(path, forged(body));
}

TEST(Journal, OneNoRunWroteOrForAFileNotNamedIsLeftAndChangesNothing) {
  // Whole and checksummed, but no journal of a run's.
  MemoryHost host;
  lay_out(host);
  forge(host, "QDXAREA1 and then whatever someone wrote");
  auto before = host.files();
  auto result = run(host, kArgs);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.ends_with(
      "AREA\\FILES.BBS.QDL is in the way: it is not a journal a run of quilldex wrote.\n"))
      << result.out;
  EXPECT_EQ(host.files(), before);

  // A run's, waiting to write to a file this run does not name: it waits
  // for a run that does.
  const auto whole = committed_but_not_applied(nullptr);
  before = whole->files();
  result = run(*whole, {"-A", "AREA", "-F", "AREA\\FMS.DIR", "ut", "-K"});
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.ends_with(
      "An interrupted run is waiting to write to AREA\\DIR.TXT; name it again.\n"))
      << result.out;
  EXPECT_EQ(whole->files(), before);
}

// A journal of 0.4.0 that holds a plan, in the area or beside a directory
// file: the run stops before it changes anything and says what to do.
TEST(Journal, OneOfVersion040HoldingAPlanStopsTheRunAndSaysWhatToDo) {
  for (const char* name : {"AREA\\FILES.BBS.QDL", "AREA\\FMS.DIR.QDL"}) {
    const auto host = committed_but_not_applied(nullptr);
    const std::string* journal = host->get(name);
    ASSERT_NE(journal, nullptr) << name;
    ASSERT_GT(journal->size(), 1024U) << name;
    std::uint64_t length = 0;
    for (int i = 0; i < 8; ++i) {
      length |= std::uint64_t{static_cast<unsigned char>((*journal)[24 + i])} << (8 * i);
    }
    std::string body = journal->substr(1024, length);
    ASSERT_TRUE(body.starts_with("QDXAREA2") || body.starts_with("QDXDIRJ2")) << name;
    body[7] = '1';
    forge(*host, body, name);
    const auto before = host->files();
    const auto result = run(*host, kArgs);
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_TRUE(result.out.ends_with(std::string(name) +
                                     " holds an interrupted run of quilldex 0.4.0: run that "
                                     "version once to finish it, or remove the file to abandon "
                                     "that run.\n"))
        << result.out;
    EXPECT_EQ(host->files(), before) << name;
  }
}

// A real area with one new entry, and FMS.DIR.
void lay_out(const Scratch& area) {
  area.write("FILES.BBS", "NEW.ZIP      New upload\r\n");
  area.write("NEW.ZIP", "n");
  area.write("FMS.DIR", kFms42 + Z);
}

// How a run names the journal `name` of the area in its messages.
std::string message_path(const Scratch& area, const std::string& name) {
  return name == "FILES.BBS.QDL" ? area.dir() + "\\" + name : area.path(name);
}

TEST(Journal, OneThatIsNotThisUsersAloneIsLeftWhereItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const struct {
    const char* what;
    std::function<void(const Scratch&, const std::string&)> make;
    const char* why;
  } cases[] = {
      {"a symbolic link",
       [](const Scratch& s, const std::string& name) {
         std::filesystem::create_symlink(s.path("FMS.DIR"), s.path(name));
       },
       "it is a link"},
      {"a hard link",
       [](const Scratch& s, const std::string& name) {
         ASSERT_EQ(::link(s.path("FMS.DIR").c_str(), s.path(name).c_str()), 0);
       },
       "it has other links"},
      {"writable by its group",
       [](const Scratch& s, const std::string& name) {
         s.write(name, std::string(2000, 'j'));
         ::chmod(s.path(name).c_str(), 0660);
       },
       "others may write to it"},
      {"a directory",
       [](const Scratch& s, const std::string& name) {
         std::filesystem::create_directory(s.path(name));
       },
       "it is not a regular file"},
  };
  // The area's journal, and the one beside a directory file.
  for (const std::string name : {"FILES.BBS.QDL", "FMS.DIR.QDL"}) {
    for (const auto& c : cases) {
      Scratch area;
      lay_out(area);
      c.make(area, name);
      const auto before = area.snapshot();
      const auto result = run({"-A", area.dir(), "-F", area.path("FMS.DIR"), "ut"});
      EXPECT_EQ(result.status, 1) << c.what;
      const std::string where = message_path(area, name);
      EXPECT_TRUE(result.out.ends_with(where + " is in the way: " + c.why + ".\n"))
          << name << ", " << c.what << ": " << result.out;
      EXPECT_EQ(area.snapshot(), before) << c.what;
    }
  }
}

// Another user's journal (a run as root, say, before the board's runs)
// that holds no plan is replaced by one of this run's own, never written
// through; one that holds a plan stops the run, which changes nothing,
// naming the user whose run it is.
TEST(Journal, AnotherUsersIsReplacedWhenItHoldsNoPlanAndStopsTheRunWhenItDoes) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const passwd* nobody = ::getpwuid(65534);
  const std::string who = nobody != nullptr ? nobody->pw_name : "65534";
  const struct {
    const char* what;
    std::string bytes;
    bool plan;
  } cases[] = {
      {"empty", "", false},
      {"emptied in place", forged("QDXAREA1").substr(0, 1024) + std::string(600, '\0'), false},
      {"torn", forged("QDXAREA1 and more").substr(0, 1030), false},
      {"holding a plan", forged("QDXAREA1 and then whatever"), true},
  };
  for (const std::string name : {"FILES.BBS.QDL", "FMS.DIR.QDL"}) {
    for (const auto& c : cases) {
      Scratch area;
      lay_out(area);
      area.write(name, c.bytes);
      ASSERT_EQ(::chown(area.path(name).c_str(), 65534, 65534), 0);
      ::chmod(area.path(name).c_str(), 0600);
      struct stat was {};
      ASSERT_EQ(::stat(area.path(name).c_str(), &was), 0);
      const auto before = area.snapshot();
      const auto result = run({"-A", area.dir(), "-F", area.path("FMS.DIR"), "ut"});
      const std::string where = message_path(area, name);
      struct stat now {};
      ASSERT_EQ(::stat(area.path(name).c_str(), &now), 0);
      if (c.plan) {
        EXPECT_EQ(result.status, 1) << name << ", " << c.what;
        EXPECT_TRUE(result.out.ends_with(where + " holds an interrupted run of user " + who +
                                         ": run quilldex as " + who +
                                         " once to finish it, or remove the file to abandon "
                                         "that run.\n"))
            << name << ", " << c.what << ": " << result.out;
        EXPECT_EQ(area.snapshot(), before) << c.what;
        EXPECT_EQ(now.st_ino, was.st_ino) << c.what;
        EXPECT_EQ(now.st_uid, 65534U) << c.what;
        continue;
      }
      EXPECT_EQ(result.status, 0) << name << ", " << c.what << ": " << result.out;
      EXPECT_NE(area.read("FMS.DIR").find("NEW.ZIP"), std::string::npos) << c.what;
      // A new file of this user's in its place; the other user's file
      // itself was never written.
      EXPECT_NE(now.st_ino, was.st_ino) << c.what;
      EXPECT_EQ(now.st_uid, 0U) << c.what;
      EXPECT_EQ(now.st_mode & 0777, 0600U) << c.what;
      const auto files = std::distance(std::filesystem::directory_iterator(area.dir()),
                                       std::filesystem::directory_iterator());
      // FILES.BBS, NEW.ZIP, FMS.DIR and the two journals: no name left
      // behind by the replacement.
      EXPECT_EQ(files, 5) << c.what;
    }
  }
}

// A run as root in the board's user's area, which that user can neither
// read nor replace the journals of, removes its journals when it is done:
// the board's user's next run finds nothing in its way.
TEST(Journal, ARunInAnotherUsersFolderLeavesNoJournalInThatUsersWay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  Scratch area;
  lay_out(area);
  for (const char* name : {"", "FILES.BBS", "NEW.ZIP", "FMS.DIR"}) {
    ASSERT_EQ(::chown(area.path(name).c_str(), 65534, 65534), 0) << name;
  }
  // A run that records, then one that holds the directory file from
  // before its scan (-NODUPES) and has nothing to record.
  for (const bool nodupes : {false, true}) {
    std::vector<std::string> args{"-A", area.dir(), "-F", area.path("FMS.DIR"), "ut"};
    if (nodupes) args.emplace_back("-N");
    const auto first = run(args);
    ASSERT_EQ(first.status, 0) << first.out;
    for (const char* name : {"FILES.BBS.QDL", "FMS.DIR.QDL"}) {
      EXPECT_FALSE(std::filesystem::exists(area.path(name))) << name << (nodupes ? ", -N" : "");
    }
  }
  area.write("FILES.BBS", "NEXT.ZIP     Next upload\r\n");
  area.write("NEXT.ZIP", "x");
  for (const char* name : {"FILES.BBS", "NEXT.ZIP"}) {
    ASSERT_EQ(::chown(area.path(name).c_str(), 65534, 65534), 0) << name;
  }
  const testing::Exit got = testing::run_program(
      {"-A", area.dir(), "-F", area.path("FMS.DIR"), "ut"}, testing::Limits{RLIM_INFINITY, 65534});
  EXPECT_EQ(got.status, 0) << got.out;
  const std::string fms = area.read("FMS.DIR");
  for (const char* name : {"NEW.ZIP", "NEXT.ZIP"}) {
    const auto at = fms.find(name);
    EXPECT_NE(at, std::string::npos) << name;
    EXPECT_EQ(fms.find(name, at + 1), std::string::npos) << name << " recorded twice";
  }
  // The board's user's own journals stay, as its locks.
  struct stat own {};
  ASSERT_EQ(::stat(area.path("FILES.BBS.QDL").c_str(), &own), 0);
  EXPECT_EQ(own.st_uid, 65534U);
}

// The board's user meets a journal of root's that it cannot read and that
// is not empty (a run as root was cut off, or an older version kept it):
// it cannot tell whether it holds a plan, and says whose it is and what to
// do, changing nothing.
TEST(Journal, OneThisUserCannotReadStopsTheRunNamingItsUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const passwd* root = ::getpwuid(0);
  const std::string who = root != nullptr ? root->pw_name : "0";
  for (const std::string name : {"FILES.BBS.QDL", "FMS.DIR.QDL"}) {
    Scratch area;
    lay_out(area);
    for (const char* mine : {"", "FILES.BBS", "NEW.ZIP", "FMS.DIR"}) {
      ASSERT_EQ(::chown(area.path(mine).c_str(), 65534, 65534), 0) << mine;
    }
    area.write(name, std::string(512, '\0') + "a run's plan, perhaps");
    ASSERT_EQ(::chmod(area.path(name).c_str(), 0600), 0);
    const auto before = area.snapshot();
    const testing::Exit got =
        testing::run_program({"-A", area.dir(), "-F", area.path("FMS.DIR"), "ut"},
                             testing::Limits{RLIM_INFINITY, 65534});
    const std::string where = message_path(area, name);
    EXPECT_EQ(got.status, 1) << name << ": " << got.out;
    EXPECT_TRUE(got.out.ends_with(where + " belongs to user " + who +
                                  ", who alone can read it: run quilldex as " + who +
                                  " once to finish any run it holds, or remove the file to "
                                  "abandon that run.\n"))
        << name << ": " << got.out;
    EXPECT_EQ(area.snapshot(), before) << name;
  }
}

// Every sync is one the guarantee needs: each directory file's journal
// once, the area's journal twice (its commit, then the stage that says
// every first phase is on the disk), each changed file twice (its first
// phase, its second); none grows with the number of entries. A journal
// made for the first time costs one sync of its folder.
TEST(Commit, SyncsEachJournalAndEachChangedFileAsTheProofNeeds) {
  const struct {
    const char* what;
    std::vector<std::string> extra;
    bool dir_exists;
    int entries;
    int syncs;
  } cases[] = {
      {"FMS and DIR, emptied", {}, true, 10, 10},
      {"FMS and DIR, emptied, a thousand entries", {}, true, 1000, 10},
      {"FMS and DIR, -KEEP", {"-K"}, true, 10, 10},
      {"a DIR file the run creates, its name forced to the disk", {}, false, 10, 12},
      {"FMS only, a file missing: FILES.BBS marked", {"-M"}, true, -1, 7},
  };
  for (const auto& c : cases) {
    MemoryHost host;
    host.set_now(700000000);
    std::string listing;
    for (int i = 0; i < std::abs(c.entries); ++i) {
      const std::string name = "F" + std::to_string(i) + ".ZIP";
      host.put("AREA\\" + name, "f");
      listing += name + std::string(13 - name.size(), ' ') + "upload\r\n";
    }
    if (c.entries < 0) listing += "GONE.ZIP     never uploaded\r\n";
    host.put("AREA\\FILES.BBS", listing);
    host.put("AREA\\FMS.DIR", kFms42 + Z);
    // The locks every run keeps, as an earlier night's run left them.
    for (const char* lock : {"AREA\\FILES.BBS.QDL", "AREA\\FMS.DIR.QDL", "AREA\\DIR.TXT.QDL"}) {
      if (c.dir_exists || std::string(lock) != "AREA\\DIR.TXT.QDL") host.put(lock, "");
    }
    if (c.dir_exists) host.put("AREA\\DIR.TXT", "");
    std::vector<std::string> args{"-A", "AREA", "-F", "AREA\\FMS.DIR", "ut"};
    if (c.entries >= 0) args.insert(args.end(), {"-D", "AREA\\DIR.TXT"});
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto result = run(host, args);
    EXPECT_NE(result.status, 1) << c.what << "\n" << result.out;
    EXPECT_EQ(host.syncs(), c.syncs) << c.what;
  }
}

}  // namespace
}  // namespace quilldex
