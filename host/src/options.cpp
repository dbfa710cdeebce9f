/*
 * Turns the command line into Options and then moves the process into the folder that serves as
 * the disk. ParseOptions lets CLI11 split the arguments, converts the values that need it, and
 * checks which options go together; it does not touch the file system. EnterDisk comes after it,
 * since it works on the filled Options: it fixes the output paths, tests the folder and changes
 * into it. The smaller parsers give none for bad text, and ParseOptions words the message.
 */
#include "host/options.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "sim/card_text.h"
#include "sim/machine.h"

namespace host {

namespace {

// Needs digits to the end of the text. from_chars accepts a minus sign, hence the test of the
// value; overflow is reported in ec.
bool ParseUnsigned(std::string_view text, std::int64_t* value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return ec == std::errc() && end == text.data() + text.size() && *value >= 0;
}

// Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// month must be 1 to 12, as it indexes the table.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// CLI11's own complaints about the shape of the command line, as one line.
std::string Describe(const CLI::ParseError& e) {
  std::string text = e.what();
  std::size_t colon = text.find(": ");
  // The option's name stands before the colon here; the rest of CLI11's wording is dropped.
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && colon != std::string::npos) {
    return text.substr(0, colon) + " needs a value";
  }
  // Here the name is the first word after the colon: "--headless = x" gives "--headless takes no
  // value".
  if (dynamic_cast<const CLI::ConversionError*>(&e) && colon != std::string::npos) {
    std::string rest = text.substr(colon + 2);
    return rest.substr(0, rest.find(' ')) + " takes no value";
  }
  // Keeps the message to one line, whatever the library put in it.
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

// A speed that was given wins; otherwise a headless run goes fast and any other in real time.
Speed Options::EffectiveSpeed() const {
  if (speed) return *speed;
  return headless ? Speed{true, 1.0} : Speed{};
}

// Pointers into this object, so that EnterDisk can rewrite the paths in place. They are good only
// while the object lives.
std::vector<std::string*> Options::PathOptions() { return {&screen_dump, &record, &trace, &vcd}; }

// A number directly followed by its unit. The number is split at the dot and added up in integers:
// "1.5min" is 60 s plus 5 times 6 s, 90 s.
std::optional<sim::Nanos> ParseDuration(std::string_view text) {
  static constexpr struct {
    std::string_view name;
    sim::Nanos nanos;
  } kUnits[] = {{"us", sim::kMicrosecond}, {"ms", sim::kMillisecond},
                {"min", 60 * sim::kSecond}, {"s", sim::kSecond},
                {"h", 3600 * sim::kSecond}};
  std::size_t digits_end = text.find_first_not_of("0123456789.");
  // Digits alone are refused, so "10" is no duration; empty text ends here too.
  if (digits_end == std::string_view::npos) return std::nullopt;
  std::string_view number = text.substr(0, digits_end);
  std::string_view unit = text.substr(digits_end);
  sim::Nanos scale = 0;
  for (const auto& u : kUnits) {
    // The unit is compared whole, so "ms" cannot be mistaken for "min" or "s" and the table's
    // order does not matter.
    if (unit == u.name) scale = u.nanos;
  }
  if (scale == 0) return std::nullopt;

  // Whole and fractional part in integers, so "0.1s" is exactly 100 ms.
  std::size_t dot = number.find('.');
  std::string_view whole = number.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : number.substr(dot + 1);
  // Refuses "1."; ".5s" fails further down, where the whole part is empty.
  if (dot != std::string_view::npos && fraction.empty()) return std::nullopt;
  if (fraction.find('.') != std::string_view::npos) return std::nullopt;
  std::int64_t whole_value = 0;
  if (!ParseUnsigned(whole, &whole_value)) return std::nullopt;
  // Compares by division, so that the product on the next line stays in range.
  if (whole_value > sim::kNever / scale) return std::nullopt;
  sim::Nanos total = whole_value * scale;
  sim::Nanos place = scale;
  for (char digit : fraction) {
    // Integer division brings place to 0 after the last nanosecond digit; digits beyond that are
    // checked for form but add nothing.
    place /= 10;
    total += (digit - '0') * place;
  }
  // kNever itself is refused too, so no parsed duration can equal it.
  if (total < 0 || total >= sim::kNever) return std::nullopt;
  return total;
}

std::optional<Speed> ParseSpeed(std::string_view text) {
  if (text == "realtime") return Speed{};
  if (text == "fast") return Speed{true, 1.0};
  double ratio = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ratio,
                                   std::chars_format::fixed);
  // Refuses trailing characters, and with them an exponent, which the fixed format does not read.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // from_chars also reads "inf" and "nan", which must not become a ratio.
  if (!std::isfinite(ratio) || ratio <= 0) return std::nullopt;
  return Speed{false, ratio};
}

std::optional<WebAddress> ParseWebAddress(std::string_view text) {
  WebAddress address{"127.0.0.1", 0};
  std::string_view port = text;
  if (text.starts_with('[')) {
    std::size_t close = text.find("]:");
    // A bracketed address holds colons of its own, so "]:" marks its end. For "[::1]:8080" close
    // is 4, the host is "::1" and the port starts at 6. A close of 1 means empty brackets.
    if (close == std::string_view::npos || close == 1) return std::nullopt;
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    // With more than one colon and no brackets, the border between address and port would be
    // unclear.
    if (address.host.empty() || address.host.find(':') != std::string::npos) return std::nullopt;
  }
  for (char c : address.host) {
    // The cast matters: isalnum is undefined for a negative char.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':') return std::nullopt;
  }
  std::int64_t number = 0;
  // Port 0 passes, as the help text promises a free port for it. An empty port fails in
  // ParseUnsigned.
  if (!ParseUnsigned(port, &number) || number > 65535) return std::nullopt;
  address.port = static_cast<int>(number);
  return address;
}

std::optional<ClockTime> ParseClock(std::string_view text) {
  // Fixed positions: YYYY-MM-DD HH:MM:SS
  static constexpr std::string_view kPattern = "dddd-dd-dd dd:dd:dd";
  if (text.size() != kPattern.size()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    // Checking each position here, digit or exact separator, is what lets the fields be cut out at
    // fixed offsets below.
    if (kPattern[i] == 'd' ? !digit : text[i] != kPattern[i]) return std::nullopt;
  }
  // The result of from_chars needs no check, since only digits are left at these positions.
  auto field = [&](std::size_t pos, std::size_t len) {
    int value = 0;
    std::from_chars(text.data() + pos, text.data() + pos + len, value);
    return value;
  };
  ClockTime t{field(0, 4), field(5, 2), field(8, 2), field(11, 2), field(14, 2), field(17, 2)};
  if (t.year < 1980 || t.year > 2099) return std::nullopt;
  if (t.month < 1 || t.month > 12) return std::nullopt;
  // Comes after the month test, which keeps the table index in DaysInMonth valid. 29 February
  // passes for 2024 but not for 2023.
  if (t.day < 1 || t.day > DaysInMonth(t.year, t.month)) return std::nullopt;
  // No lower bounds are needed, as two digits cannot make a negative number.
  if (t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

ClockTime HostLocalTimeNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm holds years since 1900 and months from 0, while ClockTime counts both as people write them.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour, local.tm_min, local.tm_sec};
}

// Sets the clock fields and leaves the rest of the configuration as it was.
void ApplyClock(const ClockTime& clock, sim::MachineConfig* config) {
  config->year = clock.year;
  config->month = clock.month;
  config->day = clock.day;
  config->hour = clock.hour;
  config->minute = clock.minute;
  config->second = clock.second;
}

// Some values go straight into options while CLI11 parses, others only after conversion. After a
// failure options may therefore be partly filled and should not be used. Only the last step sets
// run to true.
ParseOutcome ParseOptions(const ProgramInfo& program, const std::vector<std::string>& args,
                          Options* options) {
  CLI::App app(std::string(program.name) +
                   ": the board control program on a simulated PC and I/O card",
               program.name);
  app.set_version_flag("--version", std::string(program.name) + " " + program.version);
  app.get_formatter()->column_width(30);
  // Unknown arguments are collected instead of thrown, so that they can be named together in one
  // message below.
  app.allow_extras();
  // A repeated option: the last one counts, as with most tools.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  // Raw text of the options that need a parser of their own; converted once the whole line has
  // been read.
  std::string speed, stop_at, clock, switches, signal;
  app.add_option("--speed", speed,
                 "realtime, fast, or a ratio to real time such as 2 or 0.5 "
                 "(default: realtime; fast when --headless)")
      ->option_text("SPEED");
  app.add_option("--stop-at", stop_at,
                 "stop as by power-off at this virtual time, e.g. 10s "
                 "(units us, ms, s, min, h)")
      ->option_text("DURATION");
  app.add_option("--disk", options->disk,
                 "the folder that stands for the board's disk (default: the current folder)")
      ->option_text("DIR");
  app.add_option("--clock", clock,
                 "the real-time clock at power-on, \"YYYY-MM-DD HH:MM:SS\" "
                 "(default: the host's local time)")
      ->option_text("TIME");
  app.add_option("--switches", switches,
                 "the switches at power-on, switch 0 first, 1 = on (default: 00000000)")
      ->option_text("BITS");
  app.add_option("--signal", signal,
                 "the signal at the counter's input, e.g. 100kHz, 1Hz, 0 (default: 100kHz)")
      ->option_text("FREQ");
  app.add_flag("--headless", options->headless, "run without a terminal");
  app.add_option("--screen-dump", options->screen_dump,
                 "write the last screen as 25 lines of UTF-8 text at exit")
      ->option_text("FILE");
  // TakeAll overrides the default set above, so that repeating the option adds files instead of
  // keeping the last one.
  app.add_option("--scenario", options->scenarios,
                 "run these scenario files headless, each on a fresh board; exit 0 when "
                 "every expectation held, 1 when one failed, 2 when a file is invalid")
      ->option_text("FILE...")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--junit", options->junit, "with --scenario: write a JUnit XML report")
      ->option_text("FILE");
  app.add_option("--record", options->record,
                 "in the terminal: write the session as a scenario that replays it")
      ->option_text("FILE.yaml");
  std::string web;
  app.add_option("--web", web,
                 "serve the front panel to a browser at http://ADDR:PORT/ (ADDR default "
                 "127.0.0.1, the loopback; port 0 picks a free one)")
      ->option_text("[ADDR:]PORT");
  app.add_option("--web-allow-host", options->web_allow_hosts,
                 "with --web: also answer to requests for this host name, such as the machine's "
                 "name in the local network (repeatable)")
      ->option_text("NAME")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--trace", options->trace,
                 "write the task timeline as Chrome trace JSON, for Perfetto or chrome://tracing "
                 "(several scenarios: one file each, named FILE.SCENARIO.json)")
      ->option_text("FILE.json");
  app.add_option("--vcd", options->vcd,
                 "write the I/O card's lines as a value change dump, for waveform viewers")
      ->option_text("FILE.vcd");
  app.add_flag("--stats", options->stats,
               "at the end, print per task and kernel object statistics");

  ParseOutcome outcome;
  std::string prefix = std::string(program.name) + ": ";
  // Every refusal goes through here, which gives it the program's name in front, a newline at the
  // end and exit code 2.
  auto fail = [&](const std::string& message) {
    outcome.run = false;
    outcome.exit_code = 2;
    outcome.err = prefix + message + "\n";
    return outcome;
  };

  // args does not hold the program's name, but the parser expects it first. The pointers borrow
  // from args, which must stay unchanged until the parse is done.
  std::vector<const char*> argv = {program.name};
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  // Help and version also arrive as exceptions, of types derived from ParseError, so they must be
  // caught before it or they would be reported as errors.
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp&) {
    outcome.out = app.help();
    return outcome;
  } catch (const CLI::CallForVersion& e) {
    outcome.out = std::string(e.what()) + "\n";
    return outcome;
  } catch (const CLI::ParseError& e) {
    return fail(Describe(e));
  }
  if (!app.remaining().empty()) {
    std::string extras;
    for (const std::string& arg : app.remaining()) extras += (extras.empty() ? "" : " ") + arg;
    return fail("unknown argument: " + extras);
  }

  // count tells an option that was given from one left out. An empty value is thus refused by the
  // parser, while a missing option leaves the default alone.
  if (app.count("--speed")) {
    options->speed = ParseSpeed(speed);
    if (!options->speed) {
      return fail("--speed " + Quoted(speed) +
                  ": expected realtime, fast, or a ratio above 0 such as 2 or 0.5");
    }
  }
  if (app.count("--stop-at")) {
    options->stop_at = ParseDuration(stop_at);
    if (!options->stop_at) {
      return fail("--stop-at " + Quoted(stop_at) +
                  ": expected a duration with a unit (us, ms, s, min, h), e.g. 10s");
    }
  }
  if (app.count("--clock")) {
    options->clock = ParseClock(clock);
    if (!options->clock) {
      return fail("--clock " + Quoted(clock) +
                  ": expected a date and time \"YYYY-MM-DD HH:MM:SS\" from 1980 to 2099");
    }
  }
  if (app.count("--switches")) {
    // Parsed into a local first, so a bad value does not disturb switches_on.
    std::optional<std::uint8_t> on = sim::ParseSwitchBits(switches);
    if (!on) {
      return fail("--switches " + Quoted(switches) +
                  ": expected eight of 0 and 1, switch 0 first, e.g. 10000000");
    }
    options->switches_on = *on;
  }
  if (app.count("--signal")) {
    std::optional<std::uint32_t> hz = sim::ParseFrequency(signal);
    if (!hz) {
      return fail("--signal " + Quoted(signal) +
                  ": expected a frequency in Hz or kHz up to 10 MHz, e.g. 100kHz, or 0");
    }
    options->signal_hz = *hz;
  }
  if (app.count("--disk") && options->disk.empty()) return fail("--disk: the folder name is empty");
  if (app.count("--screen-dump") && options->screen_dump.empty()) {
    return fail("--screen-dump: the file name is empty");
  }
  if (app.count("--web")) {
    options->web = ParseWebAddress(web);
    if (!options->web) {
      return fail("--web " + Quoted(web) + ": expected [ADDR:]PORT, e.g. 8080 or 0.0.0.0:8080");
    }
  }
  if (app.count("--web-allow-host")) {
    if (!app.count("--web")) return fail("--web-allow-host goes with --web");
    for (const std::string& name : options->web_allow_hosts) {
      // Allows the same characters as a host in ParseWebAddress. The empty test is needed because
      // all_of is true for an empty name.
      bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':';
      });
      if (!plain) return fail("--web-allow-host " + Quoted(name) + ": expected a host name or an address");
    }
  }
  if (app.count("--trace") && options->trace.empty()) return fail("--trace: the file name is empty");
  if (app.count("--vcd") && options->vcd.empty()) return fail("--vcd: the file name is empty");
  // Kept apart from the folder's name, since naming the default folder would otherwise look the
  // same as giving none.
  options->disk_given = app.count("--disk") > 0;
  // The listed options clash with a scenario; others, such as --speed, --disk and --trace, may go
  // with it.
  if (app.count("--scenario")) {
    // A scenario file sets the board and runs its own steps.
    for (const char* other : {"--stop-at", "--clock", "--switches", "--signal", "--screen-dump", "--record",
                              "--web"}) {
      if (app.count(other)) return fail(std::string("--scenario does not go with ") + other);
    }
  } else if (app.count("--junit")) {
    return fail("--junit goes with --scenario");
  }
  if (app.count("--junit") && options->junit.empty()) return fail("--junit: the file name is empty");
  if (app.count("--record") && options->record.empty()) return fail("--record: the file name is empty");
  if (app.count("--record") && options->headless) return fail("--record needs the terminal, not --headless");
  outcome.run = true;
  return outcome;
}

// The order matters: output paths are tied to the starting folder before chdir changes what a
// relative path means. A failure leaves the process in its old folder, though some paths may
// already have been rewritten.
bool EnterDisk(Options* options, std::string* error) {
  namespace fs = std::filesystem;
  for (std::string* path : options->PathOptions()) {
    if (path->empty()) continue;
    // Started in /home/u, "out/../a.txt" becomes "/home/u/a.txt". The dots are removed from the
    // text alone, without following symbolic links.
    fs::path absolute = fs::absolute(*path).lexically_normal();
    std::error_code ec;
    // With ec passed in, a folder that cannot be examined counts as absent instead of throwing.
    if (!fs::is_directory(absolute.parent_path(), ec)) {
      *error = "cannot write " + Quoted(*path) + ": its folder does not exist";
      return false;
    }
    *path = absolute.string();
  }
  const std::string& disk = options->disk;
  struct stat info{};
  // stat follows symbolic links, so a link to a folder is accepted as the disk.
  if (::stat(disk.c_str(), &info) != 0) {
    *error = "--disk " + Quoted(disk) + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    *error = "--disk " + Quoted(disk) + ": not a folder";
    return false;
  }
  // Root passes the access check on any folder, /proc or a read-only mount
  // too; only a file made there tells.
  const std::string probe = disk + "/.boardctl-disk-" + std::to_string(::getpid());
  // The process number keeps programs running at once from using the same name, and O_EXCL keeps
  // an existing file from being opened.
  const int fd = ::access(disk.c_str(), W_OK | X_OK) == 0
                     ? ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)
                     : -1;
  // EEXIST is let through: the name is already taken there, which is not reported as a folder that
  // cannot be written.
  if (fd < 0 && errno != EEXIST) {
    *error = "--disk " + Quoted(disk) + ": the folder is not writable";
    return false;
  }
  // Removes the test file only if this call made it.
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
  }
  // Applies to the whole process: from here on, relative paths are looked up in the disk folder.
  if (::chdir(disk.c_str()) != 0) {
    *error = "--disk " + Quoted(disk) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace host
