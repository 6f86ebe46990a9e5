#include "run_check.h"

#include <string_view>
#include <vector>

#include "dos/continuation.h"
#include "dos/names.h"
#include "dos/text.h"
#include "host/memory_host.h"
#include "journal_bytes.h"
#include "listing/scan.h"
#include "program/run.h"
#include "text/line.h"

namespace quilldex::fuzz {

namespace {

class Capture final : public Console {
 public:
  void print(std::string_view text) override { text_.append(text); }
  std::string text_;
};

struct TextLine {
  std::string text;  // the line's bytes, the Ctrl-Z bytes that begin it included
  std::size_t lead;  // those Ctrl-Z bytes
  bool ended;
  std::size_t start = 0;  // where in the file it begins, its Ctrl-Z bytes included
  std::size_t end = 0;    // where in the file its text ends, before its line end
  [[nodiscard]] std::string_view body() const { return std::string_view(text).substr(lead); }
};

// The DOS text rules, written out plainly and apart from the program's
// reader: CR LF or LF end a line; a Ctrl-Z ends nothing, and those that
// begin a line are not part of it for its reading.
std::vector<TextLine> read_text(std::string_view bytes) {
  std::vector<TextLine> lines;
  std::string current;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    if (bytes[i] == '\n') {
      lines.push_back({current, 0, true, start, i > 0 && bytes[i - 1] == '\r' ? i - 1 : i});
      current.clear();
      start = i + 1;
    } else {
      current.push_back(bytes[i]);
    }
  }
  if (!current.empty()) lines.push_back({current, 0, false, start, bytes.size()});
  for (auto& line : lines) {
    while (line.lead < line.text.size() && line.text[line.lead] == '\x1A') ++line.lead;
  }
  return lines;
}

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

}  // namespace

std::string check_run(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return {};
  const unsigned flags = data[0];
  const bool keep = (flags & 1) != 0;
  const bool missing = (flags & 2) != 0;
  const bool fms = (flags & 4) != 0;
  const bool dir = (flags & 8) != 0;
  const bool current = (flags & 16) != 0;
  const bool extended = (flags & 32) != 0;
  const bool just_written = (flags & 64) != 0;  // FILES.BBS written a moment ago
  const int width = 40 + data[1] % 7;
  const unsigned seed = data[2];
  const std::string listing(reinterpret_cast<const char*>(data + 3), size - 3);

  MemoryHost host;
  host.set_now(700000000);
  host.put("AREA\\FILES.BBS", listing, just_written ? 700000000 - 1 : 0);
  if (fms) host.put("FMS.DIR", std::string(static_cast<std::size_t>(width) + 36, '=') + "\r\n");
  const auto before = read_text(listing);
  unsigned index = 0;
  auto first_byte = [](const TextLine& line) {
    return static_cast<unsigned char>(line.body().empty() ? 0 : line.body()[0]);
  };
  for (const auto& line : before) {
    if (!is_entry_start(first_byte(line))) continue;
    std::string name;
    take_entry_name(name, line.body());
    // An entry that names the listing itself finds the listing, which is
    // there already: putting a file in its place would run the program on
    // a listing other than the one checked here.
    const auto dos_name = dos_file_name(name);
    std::string upper_name(dos_name.value_or(name));
    upper_case_ascii(upper_name);
    if (upper_name == "FILES.BBS") continue;
    if ((seed >> (index++ % 8) & 1U) != 0) host.put("AREA\\" + name, "x", 600000000 + index);
  }

  // Whether each line's entry will be found, decided before the run from
  // the files put in place, under the name DOS looks for; a name DOS
  // cannot hold never is.
  std::vector<bool> present(before.size(), false);
  auto area = host.open_folder("AREA", false);
  for (std::size_t i = 0; i < before.size(); ++i) {
    std::string name;
    take_entry_name(name, before[i].body());
    const auto dos_name = dos_file_name(name);
    present[i] = dos_name && area && area->entry(*dos_name, false).has_value();
  }

  std::vector<std::string> args{"quilldex", "-A", "AREA"};
  if (fms) args.insert(args.end(), {"-F", "FMS.DIR", "cat"});
  if (dir) args.insert(args.end(), {"-D", "DIR.TXT"});
  if (keep) args.emplace_back("-K");
  if (missing) args.emplace_back("-M");
  if (current) args.emplace_back("-C");
  if (extended) args.emplace_back("-E");
  Capture out;
  const int status = run_quilldex(host, out, args);

  // Nothing can fail on this host, so a run always completes.
  const bool not_found = out.text_.find(" not found.  File skipped.\n") != std::string::npos;
  if (status != (not_found ? 255 : 0)) return "exit status does not match the messages";
  std::int64_t added = 0;
  const std::size_t count_at = out.text_.rfind('\n', out.text_.size() - 3);
  const std::string count_line = out.text_.substr(count_at + 1);
  if (count_line != "No new files added.\n\n") {
    if (!count_line.ends_with(" files added.\n\n")) return "no count message";
    added = std::stoll(count_line);
    if (added <= 0) return "a count of files added that is not positive";
  }

  auto is_new = [&](std::size_t i) {
    return is_entry_start(first_byte(before[i])) && before[i].text.back() != ENTRY_MARK;
  };
  // In a listing written a moment ago, a last line without its line end
  // may still be being written: it is left for the next run, and with it
  // the entry it goes on with (a continuation line of a new entry found,
  // under -EXTENDED, after nothing but continuation lines; a follow line
  // of a missing entry that -MISSING leaves out), from that entry's line on.
  std::size_t held = before.size();
  if (just_written && !before.empty() && !before.back().ended) {
    held = before.size() - 1;
    std::size_t entry = held;
    while (entry > 0 && !is_entry_start(first_byte(before[entry]))) --entry;
    if (held > 0 && entry < held && is_entry_start(first_byte(before[entry])) && is_new(entry)) {
      bool continued = true;
      for (std::size_t j = entry + 1; j <= held; ++j) {
        continued = continued && continuation_text(before[j].body()).has_value();
      }
      if ((extended && present[entry] && continued) || (missing && !present[entry])) held = entry;
    }
  }
  const std::string held_bytes = held < before.size() ? listing.substr(before[held].start) : "";
  // The entries this run records: new ones whose files were put in place.
  auto recorded = [&](const TextLine& line) {
    const auto i = static_cast<std::size_t>(&line - before.data());
    return i < held && is_new(i) && present[i];
  };
  const std::string& whole_after = *host.get("AREA\\FILES.BBS");
  if (!whole_after.ends_with(held_bytes)) return "the lines held back are not as they were";
  const std::string after = whole_after.substr(0, whole_after.size() - held_bytes.size());
  if (!keep && status == 0) {
    if (!after.empty()) return "FILES.BBS not emptied";
  } else if (!keep) {
    // A missing file: every byte as it was, the mark of each entry recorded
    // put before its line end (one without gains a line end too).
    std::string expected;
    std::size_t copied = 0;
    std::int64_t marks = 0;
    for (const auto& line : before) {
      if (!recorded(line)) continue;
      expected += listing.substr(copied, line.end - copied);
      expected += ENTRY_MARK;
      if (!line.ended) expected += "\r\n";
      copied = line.end;
      ++marks;
    }
    expected += listing.substr(
        copied, (held < before.size() ? before[held].start : listing.size()) - copied);
    if (after != expected) return "FILES.BBS is not as it was with the marks";
    if (marks != added) return "marks added differ from the count";
  } else {
    // The rewritten listing, line for line: processed entries as they were,
    // new entries whose files were put in place marked, missing ones as
    // they were or, with -MISSING, left out with their follow lines.
    std::vector<TextLine> expected;
    std::int64_t marks = 0;
    bool keep_following = true;
    for (const auto& line : before) {
      if (&line - before.data() >= static_cast<std::ptrdiff_t>(held)) break;
      if (!is_entry_start(first_byte(line))) {
        if (keep_following) expected.push_back(line);
        continue;
      }
      if (line.text.back() == ENTRY_MARK) {
        keep_following = true;
        expected.push_back(line);
        continue;
      }
      const bool found = recorded(line);
      keep_following = found || !missing;
      if (found) {
        expected.push_back({line.text + ENTRY_MARK, line.lead, true});
        ++marks;
      } else if (!missing) {
        expected.push_back(line);
      }
    }
    const auto lines = read_text(after);
    if (lines.size() != expected.size()) return "the rewritten listing has other lines";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].text != expected[i].text || lines[i].ended != expected[i].ended) {
        return "a line of the rewritten listing differs";
      }
    }
    if (marks != added) return "marks added differ from the count";
  }

  for (const char* journal : {"AREA\\FILES.BBS.QDL", "FMS.DIR.QDL", "DIR.TXT.QDL"}) {
    const std::string* left = host.get(journal);
    if (left != nullptr && quilldex::testing::journal_holds_plan(*left))
      return "a journal was left behind";
  }
  // With -EXTENDED, each new entry found takes the lines with text among
  // the continuation lines right after it, ten at most.
  std::int64_t continued = 0;
  for (std::size_t i = 0; extended && i < held; ++i) {
    if (!recorded(before[i])) continue;
    std::int64_t taken = 0;
    for (std::size_t j = i + 1; j < held && !is_entry_start(first_byte(before[j])); ++j) {
      const auto text = continuation_text(before[j].body());
      if (!text) break;
      if (!text->empty() && taken < static_cast<std::int64_t>(kMostExtendedLines)) ++taken;
    }
    continued += taken;
  }
  if (dir) {
    const std::string& records = *host.get("DIR.TXT");
    if (static_cast<std::int64_t>(count_of(records, "\r\n")) != added + continued ||
        static_cast<std::int64_t>(count_of(records, "\n" + std::string(31, ' ') + "| ")) !=
            continued) {
      return "DIR records differ from the count";
    }
  }
  if (fms) {
    const std::string& records = *host.get("FMS.DIR");
    const std::size_t first = static_cast<std::size_t>(width) + 38;
    if ((records.size() - first) != static_cast<std::size_t>(added + continued) * first) {
      return "FMS records differ from the count or their width";
    }
  }
  return {};
}

}  // namespace quilldex::fuzz
