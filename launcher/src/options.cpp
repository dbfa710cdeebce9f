/*
 * Turns the command line into an Options value and then makes the disk's folder the current one.
 * ParseOptions declares the options to CLI11, whose callbacks store the values straight into
 * Options; CLI11 checks single values, needs and exclusions, and a table of further rules follows
 * once it is done. Errors are reworded to one line and handed back in a ParseOutcome, not printed.
 * EnterDisk comes after a successful parse: it makes the output paths absolute while the starting
 * folder is still current, and only then changes into the disk.
 */
#include "launcher/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>

#include "host/nearest_name.h"
#include "host/printable.h"
#include "sim/card_text.h"

namespace launcher {

using host::Speed;

namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The options that rule one another out, each pair with the line that says
// so; CLI11 checks them, Describe finds the line.
class Exclusions {
 public:
  // Every one of modes rules out every one of others. In says, {mode} and
  // {other} stand for the pair, {others} for the whole list ("--a, --b or --c").
  void Add(std::initializer_list<CLI::Option*> modes, std::initializer_list<CLI::Option*> others,
           const std::string& says = "{mode} does not go with {other}") {
    // The separator goes in front of a name: none before the first, " or " before the last, a
    // comma before the others. A list of one is just its name.
    std::string list;
    for (const CLI::Option* other : others) {
      list += (list.empty() ? "" : other == *std::prev(others.end()) ? " or " : ", ") + other->get_name();
    }
    for (CLI::Option* mode : modes) {
      for (CLI::Option* other : others) {
        // Kept on the mode's side only: CLI11 checks it when it comes to the
        // mode, after what the mode needs.
        mode->excludes(other);
        other->remove_excludes(mode);
        // The text is filled in now, once per pair, so that Says needs no more than a lookup.
        // Replacing {other} leaves {others} alone, because the closing brace is part of the mark.
        std::string line = says;
        Replace(&line, "{mode}", mode->get_name());
        Replace(&line, "{other}", other->get_name());
        Replace(&line, "{others}", list);
        // The key has the mode first, the same order in which CLI11 names the two in its message.
        // A pair added twice would keep the later line.
        lines_[{mode->get_name(), other->get_name()}] = line;
      }
    }
  }
  // CLI11's "MODE excludes OTHER" in our words.
  std::string Says(const std::string& mode, const std::string& other) const {
    // The fallback has the same wording as Add's default, so a pair without a line of its own
    // still reads like the rest.
    auto found = lines_.find({mode, other});
    return found != lines_.end() ? found->second : mode + " does not go with " + other;
  }

 private:
  static void Replace(std::string* text, std::string_view mark, const std::string& with) {
    // The search goes on behind the text just put in. A replacement that held the mark itself
    // would otherwise be found again without end.
    for (std::size_t at = text->find(mark); at != std::string::npos; at = text->find(mark, at + with.size())) {
      text->replace(at, mark.size(), with);
    }
  }
  // The finished sentence for each excluded pair, by the names of the mode and of the other
  // option.
  std::map<std::pair<std::string, std::string>, std::string> lines_;
};

// CLI11's complaints as one line in our words. A value's problem reads
// "--speed \"slow\": expected ...", a missing or empty one "--disk: ...".
std::string Describe(const CLI::ParseError& e, const Exclusions& exclusions) {
  // The kind of exception picks the rewording, and each branch also checks that the text has the
  // shape it cuts up. A message that does not fit falls through to the end and is passed on nearly
  // as it came.
  std::string text = e.what();
  std::size_t colon = text.find(": ");
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && colon != std::string::npos) {
    return text.substr(0, colon) + " needs a value";
  }
  // Here the option's name stands after the colon and ends at the next space: from "...:
  // --headless = maybe" the result is "--headless takes no value".
  if (dynamic_cast<const CLI::ConversionError*>(&e) && colon != std::string::npos) {
    std::string rest = text.substr(colon + 2);
    return rest.substr(0, rest.find(' ')) + " takes no value";
  }
  // The validators below begin their complaint about a value with the quoted value, so a quotation
  // mark after the colon shows that the colon can go: "--speed: \"slow\": expected ..." loses its
  // first one. A complaint such as "--disk: the folder name is empty" keeps it.
  if (dynamic_cast<const CLI::ValidationError*>(&e) && colon != std::string::npos &&
      text.compare(colon + 2, 1, "\"") == 0) {
    return text.substr(0, colon) + " " + text.substr(colon + 2);
  }
  // The 10 skipped here is the length of " requires " with both spaces, so "--jobs requires
  // --scenario" becomes "--jobs goes with --scenario". The same length serves for " excludes "
  // below.
  if (std::size_t at = text.find(" requires "); dynamic_cast<const CLI::RequiresError*>(&e) &&
                                                 at != std::string::npos) {
    return text.substr(0, at) + " goes with " + text.substr(at + 10);
  }
  if (std::size_t at = text.find(" excludes "); dynamic_cast<const CLI::ExcludesError*>(&e) &&
                                                 at != std::string::npos) {
    return exclusions.Says(text.substr(0, at), text.substr(at + 10));
  }
  // Line breaks become spaces because the caller prints the message as a single line after the
  // program's name.
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

// The option a mistyped "--name" or "--name=value" was likely meant as.
std::optional<std::string> MeantOption(const CLI::App& app, const std::string& arg) {
  // Short options and plain words get no suggestion; the caller then lists them as unknown
  // arguments.
  if (arg.rfind("--", 0) != 0) return std::nullopt;
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  // Without an equals sign find returns npos and substr keeps the whole argument. For "--sped=2"
  // only "--sped" is compared with the known names.
  return host::NearestName(std::string_view(arg).substr(0, arg.find('=')), names);
}

// Used both by the exclusion of --power-cut-sweep and by the check on the number of files, so that
// either way of breaking the rule gets the same answer.
constexpr const char* kWebLooksAtOneRun =
    "--web with --scenario looks at one scenario file's run: give one, without --power-cut-sweep";

// The description column starts at 26, which leaves 80 - 26 = 54 columns for the wrapped text.
constexpr std::size_t kHelpWidth = 80;
constexpr std::size_t kHelpColumn = 26;

// CLI11 leaves long descriptions unwrapped; its own indent follows the line
// breaks made here.
class Help : public CLI::Formatter {
 public:
  Help() { column_width(kHelpColumn); }
  std::string make_option(const CLI::Option* opt, bool is_positional) const override {
    std::stringstream out;
    CLI::detail::format_help(out, make_option_name(opt, is_positional) + make_option_opts(opt),
                             Wrap(make_option_desc(opt), kHelpWidth - kHelpColumn), kHelpColumn);
    return out.str();
  }
  // Every option's text names its value; what it needs, the description
  // says in words ("with --scenario: ...").
  std::string make_option_opts(const CLI::Option* opt) const override {
    // Replaces CLI11's own notes on type, needs and exclusions: an option without a text of its
    // own shows its name alone.
    return opt->get_option_text().empty() ? std::string() : " " + opt->get_option_text();
  }

 private:
  // Fills each line with as many words as fit. Reading by words turns any run of blanks into one
  // space, and a word longer than the width gets a line to itself instead of being split.
  static std::string Wrap(const std::string& text, std::size_t width) {
    std::istringstream words(text);
    std::string out, line, word;
    while (words >> word) {
      // The 1 is the space that would join the word on. With a width of 54 and 50 characters in
      // the line, a word of 3 still fits and one of 4 starts a new line.
      if (!line.empty() && line.size() + 1 + word.size() > width) {
        out += line + "\n";
        line.clear();
      }
      line += (line.empty() ? "" : " ") + word;
    }
    return out + line;
  }
};

// Pre-wrapped to 80 columns.
constexpr const char* kHelpFooter = R"(Keys in the terminal:
  F1-F8     flip switch 0-7
  F9        press the push-button
  Shift-F9  press it with contact bounce
  F10, F11  lower, raise the signal
  F12       show or hide the panel line, where the terminal has under 27 rows
  Shift-F11 hold the board and look back at the run; again: live
  Shift-F12 show or hide the task table and kernel objects over the screen
  Ctrl-]    power off and end the run
  others    reach the board as a PC keyboard gives them

Keys while looking back (Shift-F11):
  Left, Right  the input before, after     PgUp, PgDn  one second back, on
  Home, End    power-on, the live instant  , .         one kernel event back, on

Exit codes:
  0         the program's exit code 0 (its x command), a power-off (Ctrl-],
            --stop-at), a headless run in which every task waits for a key
            that cannot come; with --scenario, every expectation held; with
            --explore, every run held
  1         a fatal error of the program, a headless run stuck with tasks
            blocked that no key can free, or an output that cannot be
            written; with --scenario, an expectation failed; with --explore,
            a run broke an invariant
  2         a bad option or disk folder, or a terminal that cannot show the
            board (TERM unset, unknown or dumb); with --scenario or
            --explore, an invalid file
  129-143   SIGHUP (129), SIGINT (130), SIGTERM (143)
  other     the program's own exit code)";

// Checks a value with the parser that reads it, and hands the result on.
template <class Parse, class Take>
CLI::Option* AddParsed(CLI::App& app, const std::string& name, const std::string& description,
                       Parse parse, std::string expected, Take take) {
  // parse runs twice on the same text: first in the check, which turns an empty result into the
  // complaint, then in the callback, which dereferences the result without testing it. That holds
  // because CLI11 runs the checks before the callback, and it asks of parse that it give the same
  // answer both times.
  return app
      .add_option_function<std::string>(
          name, [parse, take](const std::string& text) { take(*parse(text)); }, description)
      ->check(CLI::Validator(
          [parse, expected](std::string& text) {
            return parse(text) ? std::string() : Quoted(text) + ": " + expected;
          },
          ""));
}

// An empty string returned by a validator means that the value is accepted. The complaint does not
// quote the value, so Describe leaves the colon after the option's name.
CLI::Validator NonEmpty(std::string what) {
  return CLI::Validator(
      [what](std::string& text) { return text.empty() ? "the " + what + " name is empty" : std::string(); },
      "");
}

// Why a folder cannot be the disk, or empty.
std::string FolderProblem(const std::string& dir) {
  // stat follows symbolic links, so a link to a folder is accepted as one.
  struct stat info{};
  if (::stat(dir.c_str(), &info) != 0) return std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "not a folder";
  return {};
}

// Sets *missing when the folder is not there: no misuse of the options.
CLI::Validator ExistingFolder(bool* missing) {
  return CLI::Validator(
      [missing](std::string& dir) {
        // Any problem counts as missing, a path that names a file included. The flag is only ever
        // raised, since --disk and --out share it and a good folder must not hide a bad one; fail
        // reads it to leave out the pointer to --help.
        const std::string problem = FolderProblem(dir);
        *missing = *missing || !problem.empty();
        return problem.empty() ? problem : Quoted(dir) + ": " + problem;
      },
      "");
}

}  // namespace

// Reads "I/N" for both --shard and the test runner's variables. "3/10" gives {3, 10}; "10/10" is
// refused because the index counts from 0, and so is "0/0".
std::optional<std::pair<std::uint64_t, std::uint64_t>> ParseShard(const std::string& text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return std::nullopt;
  std::uint64_t index = 0, count = 0;
  auto whole = [](std::string_view part, std::uint64_t* value) {
    // std::from_chars takes no leading blank or sign for an unsigned value and reports overflow in
    // ec. The end must be reached as well, so "1/2/3" fails on its second part, where reading
    // stops at the slash.
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), *value);
    return !part.empty() && ec == std::errc() && end == part.data() + part.size();
  };
  const std::string_view all(text);
  if (!whole(all.substr(0, slash), &index) || !whole(all.substr(slash + 1), &count)) return std::nullopt;
  if (count < 1 || count > 100000 || index >= count) return std::nullopt;
  return std::pair{index, count};
}

std::string HelpHint(const char* program_name) {
  return std::string("Try '") + program_name + " --help' for more information.\n";
}

// A speed given by the user wins. Otherwise --headless with --stop-at runs fast, since the run has
// an end, and everything else gets the default Speed.
Speed Options::EffectiveSpeed() const {
  if (speed) return *speed;
  // An unbounded headless run is a live board for the browser or a script.
  return headless && stop_at ? Speed{true, 1.0} : Speed{};
}

// The pointers lead into this Options object, so ResolvePaths can rewrite the paths in place; they
// must not outlive it. A new option that names an output file belongs in this list, or its
// relative path would be read from inside the disk's folder after EnterDisk has changed to it.
std::vector<std::string*> Options::PathOptions() {
  return {&screen_dump, &record, &trace, &vcd, &junit, &repro};
}

// Must run while the starting folder is still current, because relative names are meant from
// there. On failure the paths handled before the bad one have already been rewritten.
bool Options::ResolvePaths(std::string* error) {
  namespace fs = std::filesystem;
  // With --out the base is that folder, itself taken from the starting one: started in /work,
  // "--out results --trace t.json" gives /work/results/t.json.
  const fs::path base = out.empty() ? fs::current_path() : fs::absolute(out);
  for (std::string* path : PathOptions()) {
    if (path->empty()) continue;
    // Joining with an absolute path yields that path alone, so --out does not move a file named
    // with a full path.
    fs::path absolute = (base / *path).lexically_normal();
    std::error_code ec;
    // The form with an error code returns false for a parent that cannot be looked at, where the
    // other form would throw.
    if (!fs::is_directory(absolute.parent_path(), ec)) {
      *error = "cannot write " + Quoted(*path) + ": its folder does not exist";
      return false;
    }
    *path = absolute.string();
  }
  // Only a file's contents can be lost; a folder or a device is refused or
  // taken when the recording is opened.
  std::error_code ec;
  // The record path is absolute by now. A file that does not exist is not a regular file either,
  // so a first recording needs no --force.
  if (!record.empty() && !force && fs::is_regular_file(record, ec)) {
    *error = "--record " + Quoted(record) + ": the file exists; --force replaces it";
    return false;
  }
  return true;
}

// The callbacks write into *options while CLI11 parses, so after a failure it may be filled in
// part; it is to be used only when the outcome says run. Help, version and error texts come back
// in the outcome for the caller to print.
ParseOutcome ParseOptions(const ProgramInfo& program, const std::vector<std::string>& args,
                          Options* options) {
  CLI::App app(std::string(program.name) + ": " + program.about + " on a simulated PC and I/O card",
               program.name);
  // The commit is added only when there is one: both a null pointer and an empty text leave the
  // version alone.
  std::string version = std::string(program.name) + " " + program.version;
  if (program.commit && *program.commit) version += std::string(" (commit ") + program.commit + ")";
  app.set_version_flag("--version", version);
  app.formatter(std::make_shared<Help>());
  app.footer(kHelpFooter);
  // Unknown arguments are collected instead of being refused by CLI11, so that the code after the
  // parse can suggest the option that was meant.
  app.allow_extras();
  // A repeated option: the last one counts, as with most tools.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  AddParsed(app, "--speed",
            "realtime, fast, or a ratio to real time from 0.001 to 1000 such as 2 or 0.5 "
            "(default: realtime; fast for --scenario and for --headless with --stop-at, "
            "which bound the run)",
            host::ParseSpeed, "expected realtime, fast, or a ratio from 0.001 to 1000 such as 2 or 0.5",
            [options](host::Speed speed) { options->speed = speed; })
      ->option_text("SPEED");
  // The pointers that CLI11 returns are kept for the options that the needs, the exclusions or the
  // later checks refer to.
  CLI::Option* stop_at =
      AddParsed(app, "--stop-at",
                "stop as by power-off at this virtual time, e.g. 10s or 1:30:00 (units us, ms, s, "
                "min, h; at most 1000h)",
                host::ParseDuration, std::string("expected ") + host::kDurationForms,
                [options](sim::Nanos t) { options->stop_at = t; })
          ->option_text("DURATION");
  // A folder that is not there is no misuse of the options: no pointer to
  // --help, as when the run finds it unwritable.
  bool folder_missing = false;
  CLI::Option* disk =
      app.add_option("--disk", options->disk,
                 "the folder that stands for the board's disk (default: the current folder)")
      ->option_text("DIR")
      ->check(NonEmpty("folder"))
      ->check(ExistingFolder(&folder_missing));
  CLI::Option* clock =
      AddParsed(app, "--clock",
                "the real-time clock at power-on, \"YYYY-MM-DD HH:MM:SS\" or YYYY-MM-DDTHH:MM:SS "
                "(default: the host's local time)",
                host::ParseClock, std::string("expected ") + host::kClockForms,
                [options](host::ClockTime t) { options->clock = t; })
          ->option_text("TIME");
  CLI::Option* switches =
      AddParsed(app, "--switches", "the switches at power-on, switch 0 first, 1 = on (default: 00000000)",
                sim::ParseSwitchBits, "expected eight of 0 and 1, switch 0 first, e.g. 10000000",
                [options](std::uint8_t on) { options->switches_on = on; })
          ->option_text("BITS");
  CLI::Option* signal =
      AddParsed(app, "--signal", "the signal at the counter's input, e.g. 100kHz, 1MHz, 2500 (Hz), 0 (default: 100kHz)",
                sim::ParseFrequency, std::string("expected ") + sim::kFrequencyForms,
                [options](std::uint32_t hz) { options->signal_hz = hz; })
          ->option_text("FREQ");
  CLI::Option* signal_file =
      app.add_option("--signal-file", options->signal_file,
                     "drive the counter's input from a waveform from power-on: a .vcd (one wire, "
                     "or wires named signal, button, sw0 to sw7) or a .csv of time,frequency")
          ->option_text("FILE")
          ->check(NonEmpty("file"));
  // A blank option text keeps CLI11's "Excludes: --record" out of the help.
  CLI::Option* headless =
      app.add_flag("--headless", options->headless, "run without a terminal")->option_text(" ");
  CLI::Option* screen_dump =
      app.add_option("--screen-dump", options->screen_dump,
                     "write the last screen as 25 lines of UTF-8 text at exit")
          ->option_text("FILE")
          ->check(NonEmpty("file"));
  // Overrides the rule that the last one counts: several files after one --scenario and a repeated
  // --scenario all add to the list.
  CLI::Option* scenario =
      app.add_option("--scenario", options->scenarios,
                     "run these scenario files headless, each on a fresh board; exit 0 when "
                     "every expectation held, 1 when one failed, 2 when a file is invalid")
          ->option_text("FILE...")
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--junit", options->junit,
                     "with --scenario, --explore or --power-cut-sweep: write a JUnit XML report "
                     "(with --explore: one testcase per failing seed; with --power-cut-sweep: one "
                     "per cut point that broke)")
          ->option_text("FILE")
          ->check(NonEmpty("file"));
  CLI::Option* power_cut_sweep =
      app.add_flag("--power-cut-sweep", options->power_cut_sweep,
                   "with one --scenario file: run it once for each byte of each disk write, "
                   "the power cut there, then power on and check the log; exit 0 when no record "
                   "was lost");
  // Counts and seeds: whole numbers, so that a failing seed is typed back.
  auto whole = [](const std::string& text, std::uint64_t* value) {
    // A text such as "12x" already stores 12 before the result turns out false. The validators
    // below therefore parse into a number of their own, and the callbacks ignore the result
    // because they run only on a checked text.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
  };
  // At least 1 is asked for, since an explore count of 0 means elsewhere that no exploring was
  // requested.
  CLI::Option* explore =
      app.add_option_function<std::string>(
             "--explore",
             [options, whole](const std::string& text) { whole(text, &options->explore); },
             "run N seeded runs of the one --scenario file, or alone of a random "
             "operator, each with jitter, bounce, power cuts and disk faults drawn from "
             "its seed; check the log, start-ups and kernel after each; shrink a failure "
             "to a reproducer; exit 0 when every run held, 1 when one failed")
          ->option_text("N")
          ->check(CLI::Validator(
              [whole](std::string& text) {
                std::uint64_t n = 0;
                return whole(text, &n) && n >= 1 && n <= 100000000
                           ? std::string()
                           : Quoted(text) + ": expected a number of runs from 1 to 100000000";
              },
              ""));
  CLI::Option* seed =
      app.add_option_function<std::string>(
             "--seed", [options, whole](const std::string& text) { whole(text, &options->first_seed); },
             "with --explore: the first run's seed; run i has seed S+i (default: 1)")
          ->option_text("S")
          ->check(CLI::Validator(
              [whole](std::string& text) {
                std::uint64_t n = 0;
                return whole(text, &n) ? std::string() : Quoted(text) + ": expected a whole number";
              },
              ""));
  CLI::Option* seeds =
      app.add_option_function<std::string>(
         "--seeds",
         [options, whole](const std::string& text) {
           // "5..8" sets the first seed to 5 and the count to 8 - 5 + 1 = 4, the same two fields
           // that --explore and --seed write. The check has made sure that the dots are there; the
           // + 2 steps over them.
           const std::size_t dots = text.find("..");
           std::uint64_t last = 0;
           whole(text.substr(0, dots), &options->first_seed);
           whole(text.substr(dots + 2), &last);
           options->explore = last - options->first_seed + 1;
         },
         "explore seeds A through B, as --explore B-A+1 --seed A (to split an "
         "exploration between jobs)")
      ->option_text("A..B")
      ->check(CLI::Validator(
          [whole](std::string& text) {
            const std::size_t dots = text.find("..");
            std::uint64_t a = 0, b = 0;
            // The order of the tests matters: a <= b comes before the subtraction, which would
            // wrap round for unsigned numbers. The difference is one less than the count, so
            // 1..100000000 is the longest range allowed from seed 1.
            const bool ok = dots != std::string::npos && whole(text.substr(0, dots), &a) &&
                            whole(text.substr(dots + 2), &b) && a <= b && b - a < 100000000;
            return ok ? std::string()
                      : Quoted(text) + ": expected seeds A..B, A at most B, at most 100000000 runs, e.g. 1..1000";
          },
          ""));
  // Unlike the count of runs, 0 is a valid value here.
  CLI::Option* max_failures =
      app.add_option_function<std::string>(
             "--max-failures",
             [options, whole](const std::string& text) { whole(text, &options->max_failures); },
             "with --explore: shrink and write the reproducers of the first K failing seeds only; "
             "the rest are counted and listed (default: 10)")
          ->option_text("K")
          ->check(CLI::Validator(
              [whole](std::string& text) {
                std::uint64_t n = 0;
                return whole(text, &n) && n <= 100000000 ? std::string()
                                                         : Quoted(text) + ": expected a number from 0 to 100000000";
              },
              ""));
  constexpr const char* kShardForm = "expected I/N, shard I of N from 0 to N-1, N at most 100000, e.g. 0/10";
  // One ParseShard result sets both fields at once, so index and count cannot come from different
  // sources. When this option is given, the environment variables read at the end are ignored.
  CLI::Option* shard =
      AddParsed(app, "--shard",
                "with --explore or --scenario: run shard I of N, the seeds S where S % N = I, or "
                "of the files the I-th and every N-th after it, so that N machines share the work; "
                "without it, GTEST_SHARD_INDEX and GTEST_TOTAL_SHARDS say, as test runners set them "
                "(default: 0/1, all)",
                ParseShard, kShardForm,
                [options](std::pair<std::uint64_t, std::uint64_t> shard) {
                  options->shard_index = shard.first;
                  options->shard_count = shard.second;
                })
          ->option_text("I/N");
  app.add_flag("--replay", options->replay,
               "with --explore and --scenario: run the file as written, with no perturbation, "
               "and check it as the explorer does (for a reproducer)");
  app.add_option("--repro", options->repro,
                 "with --explore: write the first failure's shrunk reproducer here, or into this "
                 "folder as NAME.seed-K.yaml (default: beside the scenario as NAME.seed-K.yaml; "
                 "alone, PROGRAM.seed-K.yaml in the current folder)")
      ->option_text("FILE.yaml|DIR")
      ->check(NonEmpty("file"));
  app.add_option("--corpus", options->corpus,
                 "with --explore of the random operator: keep the runs that reach new code or "
                 "kernel situations in DIR and derive runs from them; more folders are merged "
                 "into the first")
      ->option_text("DIR ...")
      ->check(NonEmpty("folder"));
  CLI::Option* jobs =
      app.add_option("--jobs", options->jobs,
                 "with --scenario: run this many files at once, each in a worker process of "
                 "its own; the report stays in file order (default: 1)")
      ->option_text("N")
      ->check(CLI::Validator(
          [](std::string& text) {
            // Parsed into an unsigned, so a negative number is refused as text and one too large
            // for the type comes back as an error in ec.
            unsigned n = 0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            const bool ok = !text.empty() && ec == std::errc() && end == text.data() + text.size() &&
                            n >= 1 && n <= 256;
            return ok ? std::string() : Quoted(text) + ": expected a number from 1 to 256";
          },
          ""));
  // The folder has to exist already, and a missing one is reported as for --disk. ResolvePaths
  // later uses it as the base for the output files named without a full path.
  app.add_option("--out", options->out,
                 "the folder for what the run writes: screenshots, and the recordings, reports "
                 "and dumps named without a folder (default: screenshots beside the disk, the "
                 "rest in the current folder)")
      ->option_text("DIR")
      ->check(NonEmpty("folder"))
      ->check(ExistingFolder(&folder_missing));
  CLI::Option* record =
      app.add_option("--record", options->record,
                     "in the terminal: write the session as a scenario that replays it")
          ->option_text("FILE.yaml")
          ->check(NonEmpty("file"));
  CLI::Option* force = app.add_flag("--force", options->force, "with --record: replace the file if it exists");
  CLI::Option* web =
      AddParsed(app, "--web",
                "serve the front panel to a browser at http://ADDR:PORT/ (ADDR default "
                "127.0.0.1, the loopback; port 0 picks a free one); with one --scenario file, "
                "opened at the run's end or first failure, to look back from there until "
                "Ctrl-C",
                web::ParseWebAddress, "expected [ADDR:]PORT, e.g. 8080 or 0.0.0.0:8080",
                [options](const web::WebAddress& address) { options->web = address; })
          ->option_text("[ADDR:]PORT");
  CLI::Option* web_allow_host =
      app.add_option("--web-allow-host", options->web_allow_hosts,
                 "with --web: also answer to requests for this host name, such as the machine's "
                 "name in the local network (repeatable)")
      ->option_text("NAME")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->check(CLI::Validator(
          [](std::string& name) {
            // The cast is needed because std::isalnum is undefined for a negative char, which a
            // byte beyond ASCII can be. The colon is let through for IPv6 addresses; a slash or a
            // blank is refused, so a whole URL does not pass.
            bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
              return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':';
            });
            return plain ? std::string() : Quoted(name) + ": expected a host name or an address";
          },
          ""));
  CLI::Option* trace =
      app.add_option("--trace", options->trace,
                 "write the task timeline as Chrome trace JSON, for Perfetto or chrome://tracing "
                 "(several scenarios: one file each, named FILE.SCENARIO.json)")
      ->option_text("FILE.json")
      ->check(NonEmpty("file"));
  CLI::Option* trace_from =
      AddParsed(app, "--trace-from", "record --trace, --vcd and --stats from this virtual time on",
                host::ParseDuration, std::string("expected ") + host::kDurationForms,
                [options](sim::Nanos t) { options->trace_from = t; })
          ->option_text("DURATION");
  CLI::Option* trace_until =
      AddParsed(app, "--trace-until", "record them until this virtual time",
                host::ParseDuration, std::string("expected ") + host::kDurationForms,
                [options](sim::Nanos t) { options->trace_until = t; })
          ->option_text("DURATION");
  CLI::Option* vcd =
      app.add_option("--vcd", options->vcd,
                 "write the I/O card's lines as a value change dump, for waveform viewers")
      ->option_text("FILE.vcd")
      ->check(NonEmpty("file"));
  CLI::Option* stats = app.add_flag("--stats", options->stats,
               "at the end, print per task and kernel object statistics");
  // What goes only with another option.
  for (auto [option, needed] : {std::pair{power_cut_sweep, scenario}, {jobs, scenario}, {seed, explore},
                                {force, record}, {web_allow_host, web}}) {
    // CLI11 then refuses the first without the second, and Describe words it as "--force goes with
    // --record".
    option->needs(needed);
  }
  // What rules out what. --seeds is --explore and --seed at once.
  Exclusions exclusions;
  // A scenario file sets the board, runs its own steps and bounds its
  // recording with them.
  exclusions.Add({scenario}, {stop_at, clock, switches, signal, signal_file, screen_dump, record,
                              trace_from, trace_until});
  // Both set what arrives at the counter's input, so only one of them can be given.
  exclusions.Add({signal_file}, {signal});
  exclusions.Add({record}, {headless}, "{mode} needs the terminal, not {other}");
  // --seeds writes the count and the first seed itself, so giving either of the others too would
  // leave two values for one field.
  exclusions.Add({seeds}, {explore, seed});
  // The line names --explore outright instead of {mode}, so a user of --seeds gets the same
  // wording.
  exclusions.Add({explore, seeds}, {power_cut_sweep}, "--explore does not go with {other}");
  // Whichever option of the list was given, {others} names them all, so that the user does not run
  // into them one at a time.
  exclusions.Add({explore, seeds}, {disk, trace, vcd, stats, headless, web, record, stop_at, screen_dump},
                 "--explore runs each seed on a fresh scratch disk and records nothing: no {others}");
  exclusions.Add({power_cut_sweep}, {disk, trace, vcd, stats},
                 "{mode} runs each cut on a fresh scratch disk and records nothing: no {others}");
  exclusions.Add({power_cut_sweep}, {shard}, "{mode} sweeps one file whole: no {other}");
  exclusions.Add({web}, {power_cut_sweep}, kWebLooksAtOneRun);

  ParseOutcome outcome;
  std::string prefix = std::string(program.name) + ": ";
  // Fills the shared outcome for a misuse, with exit code 2, and returns a copy of it.
  // folder_missing is captured by reference, because the validators set it only during the parse
  // below.
  auto fail = [&](const std::string& message) {
    outcome.run = false;
    outcome.exit_code = 2;
    outcome.err = prefix + host::PrintableLine(message) + "\n" + (folder_missing ? "" : HelpHint(program.name));
    return outcome;
  };

  // The program's name takes the place of argv[0], which args does not contain. The pointers
  // borrow the strings in args, which outlive the parse.
  std::vector<const char*> argv = {program.name};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // CLI11 reports --help and --version by throwing. Both types derive from ParseError, so their
  // handlers must stand before the general one, which would turn them into errors with code 2.
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    outcome.out = app.help();
    return outcome;
  } catch (const CLI::CallForVersion& e) {
    outcome.out = std::string(e.what()) + "\n";
    return outcome;
  } catch (const CLI::ParseError& e) {
    return fail(Describe(e, exclusions));
  }
  if (!app.remaining().empty()) {
    // Only the first unknown argument is looked up. "--sped=2" is answered with "unknown option
    // --sped", its value cut off, while an argument without a near name leads to the list of all
    // that were left over.
    if (std::optional<std::string> meant = MeantOption(app, app.remaining().front())) {
      return fail("unknown option " + app.remaining().front().substr(0, app.remaining().front().find('=')) +
                  "; did you mean " + *meant + "?");
    }
    std::string extras;
    for (const std::string& arg : app.remaining()) extras += (extras.empty() ? "" : " ") + arg;
    return fail("unknown argument: " + extras);
  }

  // Counted on the option, since options->disk alone does not tell a folder given by the user from
  // the default.
  options->disk_given = disk->count() > 0;
  const bool exploring = options->explore > 0;  // --explore or --seeds
  const bool recording = !options->trace.empty() || !options->vcd.empty() || options->stats;
  const std::size_t files = options->scenarios.size();
  // What CLI11 cannot say, in this order: one of several options needed
  // (its needs asks for all that it names, and an option group would take
  // them out of the help's one list), and rules on values.
  const std::pair<bool, std::string> checks[] = {
      {trace_from->count() && !recording, "--trace-from goes with --trace, --vcd or --stats"},
      {trace_until->count() && !recording, "--trace-until goes with --trace, --vcd or --stats"},
      {options->trace_from && options->trace_until && *options->trace_until <= *options->trace_from,
       "--trace-until must come after --trace-from"},
      {!options->junit.empty() && files == 0 && !exploring, "--junit goes with --scenario or --explore"},
      {exploring && files > 1, "--explore: give at most one --scenario file"},
      // --jobs 1 is the default said aloud.
      {exploring && options->jobs != 1, "--explore runs one seed at a time: no --jobs (split with --shard)"},
      {max_failures->count() && !exploring, "--max-failures goes with --explore"},
      {shard->count() && files == 0 && !exploring, "--shard goes with --scenario or --explore"},
      {!exploring && options->replay, "--replay goes with --explore"},
      {!exploring && !options->repro.empty(), "--repro goes with --explore"},
      {!options->corpus.empty() && (!exploring || files > 0 || options->replay),
       "--corpus goes with --explore of the random operator (no --scenario)"},
      // After --explore, which a lone --replay is pointed to first.
      {options->replay && files == 0, "--replay goes with --scenario"},
      {options->power_cut_sweep && files != 1, "--power-cut-sweep: give one --scenario file"},
      {options->web && files > 1, kWebLooksAtOneRun},
  };
  // The conditions were all worked out when the table was built; the first broken one in table
  // order gives the only message. Equal bounds break the rule on the trace window too:
  // --trace-from 5s with --trace-until 5s would record nothing.
  for (const auto& [broken, message] : checks) {
    if (broken) return fail(message);
  }
  // A test runner's shard, where the command line names none: for the
  // runs that share out seeds or files.
  const char* env_index = std::getenv("GTEST_SHARD_INDEX");
  const char* env_count = std::getenv("GTEST_TOTAL_SHARDS");
  // One variable alone is enough to enter here and be refused, so that half a setting does not
  // quietly run everything. A power-cut sweep and a run with --web deal with one file as a whole,
  // so the variables are left unread for them.
  if (!shard->count() && (env_index || env_count) && (exploring || files > 0) && !options->power_cut_sweep &&
      !options->web) {
    const std::string said = std::string("GTEST_SHARD_INDEX=") + (env_index ? Quoted(env_index) : "(unset)") +
                             ", GTEST_TOTAL_SHARDS=" + (env_count ? Quoted(env_count) : "(unset)");
    // The two values are joined into the form that --shard takes: index 2 and total 8 are read as
    // "2/8" and meet the same limits.
    const auto parsed = env_index && env_count ? ParseShard(std::string(env_index) + "/" + env_count) : std::nullopt;
    if (!parsed) {
      // No misuse of the options: no pointer to --help.
      outcome = fail("");
      // fail was called for the run flag and the exit code; its text, which can end with the
      // pointer to --help, is replaced here.
      outcome.err = prefix +
                    host::PrintableLine(said + ": expected both, the index from 0 to the count less one, "
                                               "at most 100000 shards; --shard I/N overrides them") +
                    "\n";
      return outcome;
    }
    options->shard_index = parsed->first;
    options->shard_count = parsed->second;
  }
  // Set as the last step, so no path that returns early can ask for a run.
  outcome.run = true;
  return outcome;
}

// Checks the disk's folder and makes it the current one. The output paths are resolved first, as
// after the change a relative name would point into the disk. On false *error holds the message.
bool EnterDisk(Options* options, std::string* error) {
  if (!options->ResolvePaths(error)) return false;
  const std::string& disk = options->disk;
  // The validators of --disk see only a folder given on the command line; this test covers the
  // default as well, and a folder that has gone since the parse.
  if (const std::string problem = FolderProblem(disk); !problem.empty()) {
    *error = "--disk " + Quoted(disk) + ": " + problem;
    return false;
  }
  // Root passes the access check on any folder, /proc or a read-only mount
  // too; only a file made there tells.
  const std::string probe = disk + "/.boardctl-disk-" + std::to_string(::getpid());
  // The process number in the name keeps two runs on one disk apart, and O_EXCL keeps an existing
  // file from being opened. When access refuses, nothing is created and errno still holds its
  // reason for the test below.
  const int fd = ::access(disk.c_str(), W_OK | X_OK) == 0
                     ? ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)
                     : -1;
  // EEXIST means that something with the probe's name is already there, which says nothing against
  // the folder, so the run goes on.
  if (fd < 0 && errno != EEXIST) {
    *error = "--disk " + Quoted(disk) + ": the folder is not writable";
    return false;
  }
  // The probe is removed only if it was made here; a file found under that name stays.
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
  }
  // From here on a relative path means a file on the board's disk, and Run reaches the disk as
  // ".".
  if (::chdir(disk.c_str()) != 0) {
    *error = "--disk " + Quoted(disk) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace launcher
