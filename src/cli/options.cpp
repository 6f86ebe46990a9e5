#include "cli/options.h"

#include "commit/journal.h"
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

namespace {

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

bool open_area(RunState& state, const std::string& path) {
  state.area_dir = path;
  join_path(state.listing_path, path, "FILES.BBS");
  state.listing.reset();
  auto file = state.host.open_listing(state.listing_path);
  if (!file) {
    if (state.host.interrupted()) {
      state.print(kInterruptedMessage);
      return false;
    }
    show_usage(state, UsageReason::FileNotFound, state.listing_path);
    return false;
  }
  state.print("Processing area " + path + "\n");
  // Whatever a run before this one left half done is finished or undone
  // first, under the lock.
  if (recover(state.host, *file, journal_path(path)) == Recovery::Failed) {
    state.print("Error writing to FILES.BBS.\n");
    return false;
  }
  state.listing = std::make_unique<TextReader>(std::move(file), &state.host);
  return true;
}

bool open_fms(RunState& state, const std::string& path, const std::string& cat) {
  auto probe_file = state.host.open_read(path);
  if (!probe_file) {
    show_usage(state, UsageReason::FileNotFound, path);
    return false;
  }
  const auto width = probe_fms_width(*probe_file);
  probe_file.reset();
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
  state.fms_dir = open_directory_file(state, path);
  if (!state.fms_dir.is_open()) {
    show_usage(state, UsageReason::FileNotFound, path);
    return false;
  }
  copy_field(state.category, cat, {}, 4);
  upper_case_ascii(state.category);
  state.print("Writing FMS directory " + path + " using category " + state.category + "\n");
  return true;
}

bool open_dir(RunState& state, const std::string& path) {
  state.dir_file = open_directory_file(state, path);
  if (!state.dir_file.is_open()) {
    show_usage(state, UsageReason::FileNotFound, path);
    return false;
  }
  state.print("Writing to directory " + path + "\n");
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
      state.print("Invalid argument: " + std::string(text) + ".\n" + std::string(kUsageText));
      return;
    case UsageReason::FileNotFound:
      state.print("File not found: " + std::string(text) + ".\n");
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

int parse_options(RunState& state, const std::vector<std::string>& args) {
  std::size_t pos = 1;
  while (pos < args.size()) {
    const std::string& word = args[pos];
    if (word.empty() || (word[0] != '-' && word[0] != '/')) {
      show_usage(state, UsageReason::InvalidArgument, word);
      return 1;
    }
    char letter = word.size() > 1 ? word[1] : '\0';
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (std::string_view("ACDFKM").find(letter) == std::string_view::npos || letter == '\0') {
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
      case 'K':
        ok = make_temp_listing(state);
        break;
      case 'M':
        state.delete_missing = true;
        break;
      default:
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

}  // namespace quilldex
