/*
 * Lays out an upload area in a memory host, runs the program over it and cuts out what the run
 * added, with helpers that reduce output and records to short strings a test can compare.
 */
#include "memory_area.h"

#include <algorithm>

namespace quilldex::testing {

AreaRun run_on_area(MemoryHost& host, const MemoryArea& area,
                    const std::vector<std::string>& options) {
  const AreaFile dated{};
  host.set_now(700000000);
  host.put("AREA\\FMS.DIR", area.fms, dated.mtime);
  host.put("AREA\\DIR.TXT", area.dir, dated.mtime);
  host.put("AREA\\FILES.BBS", area.listing, dated.mtime);
  for (const AreaFile& f : area.files) host.put("AREA\\" + f.name, f.bytes, f.mtime);
  std::vector<std::string> args{"-A", "AREA", "-F", "AREA\\FMS.DIR", "ut", "-D", "AREA\\DIR.TXT"};
  args.insert(args.end(), options.begin(), options.end());
  AreaRun out;
  out.result = run(host, args);
  const std::string& fms = *host.get("AREA\\FMS.DIR");
  const std::string& dir = *host.get("AREA\\DIR.TXT");
  // Cut by length alone, without comparing the earlier bytes: 100 bytes grown to 140 give the last
  // 40. For a file that shrank, min keeps substr in range and the result is empty.
  out.fms_added = fms.substr(std::min(fms.size(), area.fms.size()));
  out.dir_added = dir.substr(std::min(dir.size(), area.dir.size()));
  return out;
}

std::string lines_holding(const std::string& out, std::string_view phrase) {
  std::string lines;
  for (std::size_t at = 0; at < out.size();) {
    // A last line without a newline ends at the last byte. The loop never runs on empty text, so
    // size() - 1 cannot wrap.
    const std::size_t end = std::min(out.find('\n', at), out.size() - 1);
    const std::string_view line = std::string_view(out).substr(at, end - at + 1);
    if (line.find(phrase) != std::string_view::npos) lines += line;
    at = end + 1;
  }
  return lines;
}

std::string names_in(const std::string& records) {
  std::string names;
  for (std::size_t at = 0; at < records.size();) {
    std::size_t end = records.find("\r\n", at);
    if (end == std::string::npos) end = records.size();
    const std::string line = records.substr(at, end - at);
    // "A.ZIP 10", "  more" and "B.ZIP 5" give "A.ZIP|B.ZIP|".
    if (!line.empty() && line[0] != ' ' && line[0] != '\x1A') {
      names += line.substr(0, line.find(' ')) + "|";
    }
    at = end + 2;
  }
  return names;
}

std::string files_added(std::size_t n) {
  return n == 0 ? "No new files added.\n\n" : std::to_string(n) + " files added.\n\n";
}

}  // namespace quilldex::testing
