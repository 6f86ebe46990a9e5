#include "cli/options.h"

#include "commit/commit.h"
#include "directory/directory_file.h"
#include "directory/records.h"
#include "dos/text.h"

namespace quilldex {

const std::string_view kUsageText =
    "\nUsage: QUILLDEX <options>\n"
    "Where <options> can be any of the following:\n"
    "  -AREA path          where path is the path to the FILES.BBS.\n"
    "  -FMS  pathname cat  where pathname is your RBBS FMS directory.\n"
    "                            and cat is an FMS category code.\n"
    "  -DIR  pathname      where pathname is a non-FMS RBBS directory.\n"
    "  -CURRENT            to use the current date instead of the file date\n"
    "  -KEEP               to keep FILES.BBS, with the files added marked\n"
    "  -MISSING            to delete missing files from FILES.BBS\n"
    "The AREA option is required.  All options may begin with either a\n"
    "'-' or '/' and may be abbreviated with a single letter.\n";

const std::string_view kMoreOptionsText =
    "Beyond these:\n"
    "  -TEST               to show what a run would do, changing no file\n"
    "  -ID                 to take missing descriptions from the file's FILE_ID.DIZ\n"
    "  -EXTENDED           to record the further lines describing a file too,\n"
    "                            as FMS extended lines and DIR lines after a |\n"
    "  -NODUPES            to skip the files the directory files already record\n"
    "  -UNLISTED           to record the area's files that FILES.BBS does not list\n"
    "Mind that: with neither -FMS nor -DIR nothing is recorded, yet FILES.BBS is\n"
    "still emptied; -FMS needs its category (a word that begins with - or / is\n"
    "refused); -MISSING acts only with -KEEP.  The manual says more, under\n"
    "SURPRISES.\n";

namespace {

// The letters that select an option, from -AREA to -TEST.
constexpr std::string_view kOptionLetters = "ACDEFIKMNTU";

// The words each option takes after it.
int words_taken(char letter) {
  switch (letter) {
    case 'A':
    case 'D':
      return 1;
    case 'F':
      return 2;
    default:
      return 0;
  }
}

// The most a listing may hold: more is no listing a board keeps, and what
// a run writes beside it grows with it.
constexpr std::int64_t kLargestListing = std::int64_t{1} << 30;

bool open_area(RunState& state, const std::string& path) {
  state.area_dir = path;
  join_path(state.listing_path, path, "FILES.BBS");
  state.listing.reset();
  state.area.reset();
  // The area is opened once, never through a link in its own place, and
  // everything in it is reached through that one handle.
  auto area = state.host.open_folder(path.empty() ? "\\" : path, false);
  auto file = area ? area->open_listing("FILES.BBS") : nullptr;
  if (!file) {
    show_usage(state, UsageReason::FileNotFound, state.listing_path);
    return false;
  }
  state.print("Processing area " + printable(path) + "\n");
  state.area = std::move(area);
  state.listing_name = "FILES.BBS";
  state.listing = std::make_unique<TextReader>(std::move(file), &state.host);
  return true;
}

bool open_fms(RunState& state, const std::string& path, const std::string& cat) {
  // One open serves the probe and the records, so the width is that of the
  // file written to. One that cannot be written is not found.
  DirectoryFile fms = open_directory_file(state, path, true);
  if (!fms.is_open()) {
    show_usage(state, UsageReason::FileNotFound, path);
    return false;
  }
  File& file = *fms.stream->target;
  const auto width = file.rewind() ? probe_fms_width(file) : std::nullopt;
  // A file that cannot be read is as good as one that cannot be opened.
  if (!width) {
    show_usage(state, UsageReason::FileNotFound, path);
    return false;
  }
  state.description_width = *width;
  if (state.description_width < 40 || state.description_width > 46) {
    show_usage(state, UsageReason::BadFmsWidth, {});
    return false;
  }
  state.fms_dir = std::move(fms);
  copy_field(state.category, cat, {}, 4);
  upper_case_ascii(state.category);
  state.print("Writing FMS directory " + printable(path) + " using category " +
              printable(state.category) + "\n");
  return true;
}

bool open_dir(RunState& state, const std::string& path) {
  state.dir_file = open_directory_file(state, path, false);
  if (!state.dir_file.is_open()) {
    show_usage(state, UsageReason::FileNotFound, path);
    return false;
  }
  state.print("Writing to directory " + printable(path) + "\n");
  return true;
}

bool make_temp_listing(RunState& state) {
  auto file = state.host.create_temp();
  if (!file) {
    show_usage(state, UsageReason::FileNotFound, "temporary FILES.BBS");
    return false;
  }
  state.temp_listing = std::make_unique<TextWriter>(std::move(file));
  return true;
}

}  // namespace

void show_usage(RunState& state, UsageReason reason, std::string_view text) {
  switch (reason) {
    case UsageReason::InvalidArgument:
      state.print("Invalid argument: " + printable(text) + ".\n" + std::string(kUsageText));
      return;
    case UsageReason::FileNotFound:
      state.print("File not found: " + printable(text) + ".\n");
      return;
    case UsageReason::BadFmsWidth:
      state.print("FMS file has an invalid description length of " +
                  std::to_string(state.description_width) + ".\n");
      return;
    case UsageReason::AreaMissing:
      state.print("The 'Area' parameter must be specified.\n" + std::string(kUsageText));
      return;
  }
}

namespace {

// The option letter a word selects, upper-cased; 0 for a word that is no
// option.
char option_letter(const std::string& word) {
  if (word.size() < 2 || (word[0] != '-' && word[0] != '/')) return '\0';
  char letter = word[1];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
  return std::string_view(kOptionLetters).find(letter) == std::string_view::npos ? '\0' : letter;
}

bool is_option_word(const std::string& word) {
  return !word.empty() && (word[0] == '-' || word[0] == '/');
}

// What the command line says before any option acts: whether it asks for
// a test run, so that even a -DIR before -TEST creates nothing; and an
// option word where -FMS takes its category (the category forgotten, as
// in -FMS FMS.DIR -TEST), refused before anything is opened, unless a
// word before it is refused first.
struct Outline {
  bool test_run = false;
  const std::string* lost_category = nullptr;
};

Outline outline(const std::vector<std::string>& args) {
  Outline out;
  bool refused_before = false;
  for (std::size_t pos = 1; pos < args.size();) {
    const char letter = option_letter(args[pos]);
    if (letter == 0) refused_before = true;
    if (letter == 'T') out.test_run = true;
    if (letter == 'F' && pos + 2 < args.size() && is_option_word(args[pos + 2]) &&
        !refused_before && out.lost_category == nullptr) {
      out.lost_category = &args[pos + 2];
    }
    pos += 1 + static_cast<std::size_t>(words_taken(letter));
  }
  return out;
}

}  // namespace

int parse_options(RunState& state, const std::vector<std::string>& args) {
  const Outline line = outline(args);
  state.test_run = line.test_run;
  if (line.lost_category != nullptr) {
    show_usage(state, UsageReason::InvalidArgument, *line.lost_category);
    return 1;
  }
  std::size_t pos = 1;
  while (pos < args.size()) {
    const std::string& word = args[pos];
    const char letter = option_letter(word);
    if (letter == 0) {
      show_usage(state, UsageReason::InvalidArgument, word);
      return 1;
    }
    const auto wanted = static_cast<std::size_t>(words_taken(letter));
    // An option whose words are missing at the end of the line is refused
    // as an invalid argument, like any word that cannot be carried out.
    if (args.size() - pos - 1 < wanted) {
      show_usage(state, UsageReason::InvalidArgument, word);
      return 1;
    }
    bool ok = true;
    switch (letter) {
      case 'A':
        ok = open_area(state, args[pos + 1]);
        break;
      case 'C':
        state.use_current_date = true;
        state.now = state.host.now();
        break;
      case 'D':
        ok = open_dir(state, args[pos + 1]);
        break;
      case 'F':
        ok = open_fms(state, args[pos + 1], args[pos + 2]);
        break;
      case 'E':
        state.extended_descriptions = true;
        break;
      case 'I':
        state.descriptions_from_archives = true;
        break;
      case 'K':
        ok = make_temp_listing(state);
        break;
      case 'M':
        state.delete_missing = true;
        break;
      case 'N':
        state.skip_duplicates = true;
        break;
      case 'U':
        state.record_unlisted = true;
        break;
      default:  // 'T', known before the walk
        break;
    }
    if (!ok) return 1;
    pos += 1 + wanted;
  }
  if (!state.listing) {
    show_usage(state, UsageReason::AreaMissing, {});
    return 1;
  }
  apply_dir_default_width(state);
  return 0;
}

bool listing_within_bounds(RunState& state) {
  File& file = state.listing->file();
  if (file.size() > kLargestListing) {
    state.print(printable(state.listing_path) + " holds over 1 GiB; nothing was changed.\n");
    return false;
  }
  if (file.has_holes()) {
    state.print(printable(state.listing_path) +
                " has holes, as no listing has; nothing was changed.\n");
    return false;
  }
  return true;
}

}  // namespace quilldex
