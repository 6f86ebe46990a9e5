// The per-line work of a scan, without the disk: read a line of DOS text,
// classify it, take the entry's name and description, format its records.
// Reports nanoseconds and heap allocations per line.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "directory/records.h"
#include "dos/text.h"
#include "host/memory_host.h"
#include "listing/scan.h"
#include "text/dos_text.h"

namespace {

// Only ever rises; the benchmark takes differences of it, so allocations made before or between
// its readings do not matter.
std::atomic<long> g_allocations{0};

}  // namespace

// Replaces the global operator for the whole program, so allocations inside the strings and the
// scanning code count too.
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would pass for a failure here.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace quilldex;

// A follow line after every fifth entry: 100000 entries make 120000 lines.
std::string make_listing(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) {
    // Seven digits keep the name at 12 characters, so the description starts at column 13.
    text += "F" + std::to_string(1000000 + i) + ".ZIP Shareware utility for DOS with source\r\n";
    if (i % 5 == 0) text += "             | continued on a follow line\r\n";
  }
  return text;
}

void BM_ScanLine(benchmark::State& state) {
  MemoryHost host;
  host.put("FILES.BBS", make_listing(100000));
  // These strings outlive the iterations, so their capacity is reused and later lines need not
  // allocate again.
  std::string name;
  std::string description;
  std::string path;
  std::string record;
  record.reserve(256);
  long lines = 0;
  long allocations = 0;
  for (auto _ : state) {
    TextReader reader(host.open_folder("", true)->open_listing("FILES.BBS"), &host);
    Line line;
    line.head.reserve(Line::kHeadLimit);
    // Read after the reader and the line's buffer are set up: their allocations stay out of the
    // count, though their time is measured.
    const long before = g_allocations.load();
    while (reader.read_line(line)) {
      ++lines;
      // Follow lines begin with a blank and stop here, yet still count in both averages.
      if (!is_entry_start(line.first())) continue;
      take_description(description, line.head, 44);
      take_entry_name(name, line.head);
      join_path(path, "C:\\UPLOADS", name);
      const RecordDate date = utc_record_date(700000000 + lines);
      record.clear();
      append_fms_record(record, name, 123456, date, description, 44, "UT");
      append_dir_record(record, name, 123456, date, description);
      benchmark::DoNotOptimize(record.data());
    }
    allocations += g_allocations.load() - before;
  }
  // The inverted rate is seconds per line, not a number already in nanoseconds.
  state.counters["ns_per_line"] = benchmark::Counter(
      static_cast<double>(lines), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_line"] = static_cast<double>(allocations) / static_cast<double>(lines);
  state.SetItemsProcessed(lines);
}
BENCHMARK(BM_ScanLine)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
