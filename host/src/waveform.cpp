/*
 * Turns a value change dump or a table of time,frequency rows into a time-ordered list of changes
 * to the card's inputs, and schedules such a list as events on a machine. The path's ending picks
 * the parser; both parsers check the raw text first and throw a Problem at the first fault, which
 * Guarded turns into a "file:line: message" error and an empty result. A dump is read from one
 * token stream in two stages: the declarations settle which wire drives which input, then the
 * value changes are collected. Rising edges are kept apart until the end, since a frequency needs
 * two of them, and are then merged in by a stable sort.
 */
#include "host/waveform.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <set>

#include "host/common_options.h"
#include "host/files.h"
#include "host/printable.h"
#include "sim/card_text.h"
#include "sim/io_card.h"
#include "sim/machine.h"

namespace host {

namespace {

// Thrown by the parsers and their helpers, and caught in Guarded. Lines count from 1; the 0 that
// an empty CSV text gives is raised to 1 there.
struct Problem {
  int line;
  std::string message;
};

// The card's fastest signal: 10 MHz, a period of 100 ns.
constexpr std::uint32_t kMaxHz = 10'000'000;

// The size test comes first, as the subtraction would wrap around for a text shorter than the
// ending. Case counts: ".VCD" does not match ".vcd".
bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// ---------------------------------------------------------------------- VCD

struct Token {
  // A view into the text given to Tokens, so it is good only while that string lives.
  std::string_view text;
  int line = 0;
};

// The dump's words one at a time: a token vector would cost far more than
// the file.
class Tokens {
 public:
  // Keeps a view and no copy: the string must outlive this object and the tokens it gives.
  explicit Tokens(const std::string& text) : text_(text) {}

  // False at the end.
  bool Next(Token* token) {
    // Newlines need counting only here: a token ends at the first blank, so it cannot hold one.
    while (at_ < text_.size() && IsBlank(text_[at_])) {
      if (text_[at_] == '\n') ++line_;
      ++at_;
    }
    if (at_ == text_.size()) return false;
    std::size_t end = at_;
    while (end < text_.size() && !IsBlank(text_[end])) ++end;
    *token = {text_.substr(at_, end - at_), line_};
    at_ = end;
    return true;
  }

  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
  int line_ = 1;
};

// Before any parsing: no line too long, and for a dump, no control byte
// but the blanks.
void CheckText(const std::string& text, bool dump, const WaveformLimits& limits) {
  // i runs one past the end so that a last line without a newline is measured too. A line of
  // exactly the limit passes, and a carriage return counts towards it.
  int line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      if (i - line_start > limits.line_bytes) {
        throw Problem{line, "a line longer than " + std::to_string(limits.line_bytes) + " bytes"};
      }
      ++line;
      line_start = i + 1;
      continue;
    }
    // As a signed char, a byte from 0x80 up would be negative and count as below 0x20; unsigned,
    // UTF-8 text passes.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (dump && (byte < 0x20 || byte == 0x7F) && !Tokens::IsBlank(text[i])) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      // The high and then the low half of the byte: 0x1B gives '1' and 'B'.
      throw Problem{line, std::string("a control byte 0x") + kDigits[byte >> 4] + kDigits[byte & 15] +
                              ", which a value change dump cannot hold"};
    }
  }
}

// Called before a change is added, with the number held so far: at a limit of 3 the third passes
// and the fourth throws. The leading 0 Hz entry of AddSignal is not counted, so n edges become n +
// 1 entries.
void CountChange(std::size_t changes, int line, const WaveformLimits& limits) {
  if (changes >= limits.changes) {
    throw Problem{line, "more than " + std::to_string(limits.changes) + " changes"};
  }
}

// What a wire drives.
struct Role {
  WaveformChange::Kind kind;
  // The switch's number, 0 to 7; 0 for the signal and the button.
  int n = 0;
};

// The whole name must match, case included. "sw3" and "switch3" give the same role, while "sw8"
// and "sw10" give none, as just one digit from 0 to 7 may follow the prefix.
std::optional<Role> RoleOfName(std::string_view name) {
  if (name == "signal") return Role{WaveformChange::kSignal};
  if (name == "button") return Role{WaveformChange::kButton};
  for (std::string_view prefix : {"switch", "sw"}) {
    if (name.size() == prefix.size() + 1 && name.substr(0, prefix.size()) == prefix &&
        name.back() >= '0' && name.back() <= '7') {
      return Role{WaveformChange::kSwitch, name.back() - '0'};
    }
  }
  return std::nullopt;
}

// Nanoseconds per unit of the dump's time as a fraction: "1 ns", "10us", "100 ps".
std::optional<std::pair<std::int64_t, std::int64_t>> Timescale(const std::string& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const std::string number = text.substr(0, digits);
  std::string unit = text.substr(digits);
  // The words of the section come joined by blanks, so "1 ns" and "1ns" both leave "ns" here.
  unit.erase(std::remove(unit.begin(), unit.end(), ' '), unit.end());
  // Comparing text refuses "010" and an empty number, and leaves std::stoll nothing it could throw
  // on.
  if (number != "1" && number != "10" && number != "100") return std::nullopt;
  const std::int64_t m = std::stoll(number);
  if (unit == "s") return std::pair{m * 1'000'000'000, std::int64_t{1}};
  if (unit == "ms") return std::pair{m * 1'000'000, std::int64_t{1}};
  if (unit == "us") return std::pair{m * 1'000, std::int64_t{1}};
  if (unit == "ns") return std::pair{m, std::int64_t{1}};
  // Below a nanosecond the divisor carries the unit: "100 ps" is 100/1000, so 25 ticks are 2 ns
  // once the fraction is cut.
  if (unit == "ps") return std::pair{m, std::int64_t{1'000}};
  if (unit == "fs") return std::pair{m, std::int64_t{1'000'000}};
  return std::nullopt;
}

struct Wire {
  std::string name;
  std::optional<Role> role;
  // The last known level: an x or z in the dump leaves it as it was.
  int value = -1;  // -1: unknown
};

// The signal's rising edges as frequencies: each period's from its first
// edge, none before the first edge or after the last.
void AddSignal(const std::vector<std::pair<sim::Nanos, int>>& edges, Waveform* out) {
  // Off from time zero, even with no edges at all. If the first edge is at 0 as well, the stable
  // sort keeps this entry before it.
  out->push_back({0, WaveformChange::kSignal, 0, 0});
  // Written as i + 1 < size because size - 1 would wrap around for an empty list.
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    const sim::Nanos period = edges[i + 1].first - edges[i].first;
    // The bound is 100 ns. It also refuses two edges at the same instant, whose period of 0 would
    // be divided by below.
    if (period < 1'000'000'000 / kMaxHz) {
      throw Problem{edges[i + 1].second, "rising edges " + std::to_string(period) +
                                             " ns apart: faster than the card's 10 MHz"};
    }
    // A period of 300 ns gives 3333333 Hz. One of 3 s would round to 0, which stands for no
    // signal, so 1 Hz is the least.
    const auto hz = static_cast<std::uint32_t>(
        std::max<long long>(1, std::llround(1e9 / static_cast<double>(period))));
    out->push_back({edges[i].first, WaveformChange::kSignal, 0, hz});
  }
  // No later edge gives the last one a period, so the signal stops there. Edges at 0, 1000 and
  // 2000 ns give 1 MHz at 0, 1 MHz at 1000 and 0 at 2000; a single edge gives no frequency but 0.
  if (!edges.empty()) out->push_back({edges.back().first, WaveformChange::kSignal, 0, 0});
}

Waveform Vcd(const std::string& text, const WaveformLimits& limits) {
  CheckText(text, true, limits);
  Tokens tokens(text);
  // The tokens up to $end, joined by blanks.
  auto section = [&](const Token& start) {
    // One blank between words, however the dump lays them out; the splitting of $var below relies
    // on it.
    std::string joined;
    for (Token t; tokens.Next(&t);) {
      if (t.text == "$end") return joined;
      if (!joined.empty()) joined += ' ';
      joined += t.text;
    }
    throw Problem{start.line, Quote(start.text) + " has no $end"};
  };

  // Without a $timescale a tick is one nanosecond.
  std::pair<std::int64_t, std::int64_t> scale{1, 1};
  std::map<std::string, Wire, std::less<>> wires;
  // The ids of variables wider than one bit, kept so that a change to one can be told from a
  // change to an undeclared id.
  std::set<std::string, std::less<>> buses;
  bool definitions_done = false;
  // Follows the last word read that opens a declaration, for faults that belong to no single wire.
  int definitions_line = 1;
  while (!definitions_done) {
    Token t;
    if (!tokens.Next(&t)) throw Problem{definitions_line, "no $enddefinitions: not a value change dump"};
    definitions_line = t.line;
    if (t.text == "$timescale") {
      const std::string value = section(t);
      std::optional<std::pair<std::int64_t, std::int64_t>> parsed = Timescale(value);
      if (!parsed) {
        throw Problem{t.line, "$timescale " + Quote(value) +
                                  ": expected 1, 10 or 100 and a unit s, ms, us, ns, ps or fs"};
      }
      scale = *parsed;
    } else if (t.text == "$var") {
      const std::string value = section(t);
      std::vector<std::string> parts;
      // For the last word find gives npos, cut to the size, and from then goes one past it, which
      // ends the loop. An empty section gives one empty part and fails the count below.
      for (std::size_t from = 0; from <= value.size();) {
        const std::size_t blank = std::min(value.find(' ', from), value.size());
        parts.push_back(value.substr(from, blank - from));
        from = blank + 1;
      }
      // Parts after the fourth are ignored: "wire 1 ! sw [3]" is named "sw" and so gets no role
      // from its name.
      if (parts.size() < 4) {
        throw Problem{t.line, "$var " + Quote(value) + ": expected a type, a width, an id and a name"};
      }
      if (parts[1] != "1") {
        buses.insert(parts[2]);  // a bus drives nothing here
        continue;
      }
      // An id declared again keeps one entry, with the later name and role.
      Wire& wire = wires[parts[2]];
      wire.name = parts[3];
      wire.role = RoleOfName(parts[3]);
    } else if (t.text == "$enddefinitions") {
      section(t);
      definitions_done = true;
    } else if (!t.text.empty() && t.text[0] == '$') {
      section(t);  // $date, $version, $comment, $scope, $upscope
    } else {
      throw Problem{t.line, Quote(t.text) + " before $enddefinitions"};
    }
  }
  // A lone one-bit wire is the signal whatever its name, so a dump of just "clk" works; buses do
  // not count. Beside a second one-bit wire, "clk" would drive nothing.
  if (wires.size() == 1 && !wires.begin()->second.role) wires.begin()->second.role = Role{WaveformChange::kSignal};
  std::map<std::pair<int, int>, std::string> named;  // role to the wire's name
  bool drives = false;
  for (const auto& [id, wire] : wires) {
    if (!wire.role) continue;
    drives = true;
    // emplace leaves an existing entry alone, so on a clash it still holds the first wire's name
    // for the message.
    auto [it, fresh] = named.emplace(std::pair{int(wire.role->kind), wire.role->n}, wire.name);
    if (!fresh) {
      throw Problem{definitions_line, "the wires " + Quote(it->second) + " and " + Quote(wire.name) +
                                          " drive the same input"};
    }
  }
  if (!drives) {
    throw Problem{definitions_line,
                  "no wire drives the card: name one-bit wires signal, button, or sw0 to sw7"};
  }

  Waveform out;
  // The time of a rising edge and the line it came from, which AddSignal names if the next edge
  // follows too soon.
  std::vector<std::pair<sim::Nanos, int>> edges;
  // Values given before the first time count as at 0.
  sim::Nanos now = 0;
  for (Token t; tokens.Next(&t);) {
    const std::string_view s = t.text;
    if (s[0] == '#') {
      std::int64_t ticks = 0;
      auto [end, ec] = std::from_chars(s.data() + 1, s.data() + s.size(), ticks);
      // from_chars reads a minus sign, hence the test for negative ticks; the test of end refuses
      // trailing text as in "#12ns".
      if (s.size() == 1 || ec != std::errc() || end != s.data() + s.size() || ticks < 0) {
        throw Problem{t.line, Quote(s) + " is not a time"};
      }
      const auto [per, over] = scale;
      // Tested in floating point before the integer sum below, which could overflow:
      // "#10000000000" at 1 s would be 1e19 ns, more than 64 bits hold.
      if (static_cast<long double>(ticks) * per / over > static_cast<long double>(kMaxDuration)) {
        throw Problem{t.line, Quote(s) + " is past 1000h"};
      }
      // Whole units first, then the rest, which keeps the products small. At 100 ps, 12345 ticks
      // are 12 * 100 + 345 * 100 / 1000 = 1234 ns.
      const sim::Nanos ns = ticks / over * per + ticks % over * per / over;
      // An equal time is fine: at scales below a nanosecond several times fall on the same one.
      if (ns < now) throw Problem{t.line, Quote(s) + " goes back in time"};
      now = ns;
    } else if (s == "$dumpvars" || s == "$dumpon" || s == "$dumpoff" || s == "$dumpall" || s == "$end") {
      // The values inside them are changes like any other.
    } else if (s[0] == '$') {
      section(t);
    } else if (s[0] == 'b' || s[0] == 'B' || s[0] == 'r' || s[0] == 'R') {
      // The id is a word of its own here and must be taken now, or it would be read as the next
      // time or change.
      if (Token wire; !tokens.Next(&wire)) throw Problem{t.line, Quote(s) + " names no wire"};
      // buses and reals drive nothing
    } else if (std::strchr("01xXzZ", s[0])) {
      // Here value and id are one word: "1!" sets the id "!" to 1.
      const std::string_view id = s.substr(1);
      const auto wire = wires.find(id);
      if (id.empty()) throw Problem{t.line, Quote(s) + " names no wire"};
      if (wire == wires.end()) {
        if (buses.count(id)) continue;
        throw Problem{t.line, Quote(s) + ": no $var declares the id " + Quote(id)};
      }
      const int value = s[0] == '0' ? 0 : s[0] == '1' ? 1 : -1;
      Wire& w = wire->second;
      const int before = w.value;
      // With x and z skipped, 1, x, 1 is no second rising edge, while 0, x, 1 is one.
      if (value >= 0) w.value = value;
      // The first known value differs from -1 and so counts as a change: a wire that starts at 1
      // gives an edge or a press at once.
      if (!w.role || value < 0 || value == before) continue;
      // A falling signal or button yields nothing, so it does not use up the limit.
      if (value == 1 || w.role->kind == WaveformChange::kSwitch) {
        CountChange(out.size() + edges.size(), t.line, limits);
      }
      switch (w.role->kind) {
        case WaveformChange::kSignal:
          if (value == 1) edges.push_back({now, t.line});
          break;
        case WaveformChange::kButton:
          if (value == 1) out.push_back({now, WaveformChange::kButton, 0, 0});
          break;
        case WaveformChange::kSwitch:
          out.push_back({now, WaveformChange::kSwitch, w.role->n, static_cast<std::uint32_t>(value)});
          break;
      }
    } else {
      throw Problem{t.line, Quote(s) + " is not a time or a value change"};
    }
  }
  // A dump without a signal wire adds no signal entries at all, not even the 0 Hz at the start.
  if (named.count({int(WaveformChange::kSignal), 0})) AddSignal(edges, &out);
  // Changes at the same time must keep their order, or a switch set to 0 and then 1 in one instant
  // could end at 0. Switch and button changes stand before signal changes of the same time.
  std::stable_sort(out.begin(), out.end(),
                   [](const WaveformChange& a, const WaveformChange& b) { return a.time < b.time; });
  return out;
}

// ---------------------------------------------------------------------- CSV

std::string Trimmed(std::string_view text) {
  // With the carriage return among the blanks, rows ending in CRLF read like the others.
  const std::size_t from = text.find_first_not_of(" \t\r");
  if (from == std::string_view::npos) return {};
  const std::size_t to = text.find_last_not_of(" \t\r");
  return std::string(text.substr(from, to - from + 1));
}

// What ParseDuration takes goes first; otherwise the text must be a bare number of seconds, so
// "0.25" is 250000000 ns.
std::optional<sim::Nanos> CsvTime(const std::string& text) {
  if (std::optional<sim::Nanos> t = ParseDuration(text)) return t;
  double seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Written as !(seconds >= 0) to refuse "nan" too, which from_chars reads and which would pass
  // seconds < 0. Infinity fails the upper bound.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(seconds >= 0) ||
      seconds * 1e9 > static_cast<double>(kMaxDuration)) {
    return std::nullopt;
  }
  return static_cast<sim::Nanos>(std::llround(seconds * 1e9));
}

// A bare number is whole hertz, and 0 is allowed: it is how a row turns the signal off.
std::optional<std::uint32_t> CsvHz(const std::string& text) {
  if (std::optional<std::uint32_t> hz = sim::ParseFrequency(text)) return hz;
  std::uint32_t hz = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), hz);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || hz > kMaxHz) {
    return std::nullopt;
  }
  return hz;
}

Waveform Csv(const std::string& text, const WaveformLimits& limits) {
  CheckText(text, false, limits);
  Waveform out;
  int line = 0;
  sim::Nanos last = 0;
  bool named = false;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    std::string row = Trimmed(std::string_view(text).substr(from, end - from));
    from = end + 1;
    // Counted before blank and # rows are skipped, so that messages give the line in the file.
    ++line;
    if (row.empty() || row[0] == '#') continue;
    const std::size_t comma = row.find(',');
    if (comma == std::string::npos || row.find(',', comma + 1) != std::string::npos) {
      throw Problem{line, Quote(row) + ": expected time,frequency"};
    }
    const std::string time_text = Trimmed(std::string_view(row).substr(0, comma));
    const std::string hz_text = Trimmed(std::string_view(row).substr(comma + 1));
    const std::optional<sim::Nanos> time = CsvTime(time_text);
    const std::optional<std::uint32_t> hz = CsvHz(hz_text);
    // Only the first row with content may be a heading, and only if neither column can be read:
    // "0,frequency" is refused as a bad frequency.
    if (out.empty() && !named && !time && !hz) {
      named = true;  // the column names
      continue;
    }
    if (!time) {
      throw Problem{line, Quote(time_text) + " is not a time: seconds, or a duration such as 250ms, up to 1000h"};
    }
    if (!hz) {
      throw Problem{line, Quote(hz_text) + " is not a frequency: Hz, or such as 100kHz, up to 10 MHz"};
    }
    if (*time < last) throw Problem{line, Quote(time_text) + " goes back in time"};
    last = *time;
    CountChange(out.size(), line, limits);
    // A row holds until the next one, and no 0 Hz is added after the last, unlike at the end of a
    // dump.
    out.push_back({*time, WaveformChange::kSignal, 0, *hz});
  }
  if (out.empty()) throw Problem{line, "no time,frequency lines"};
  return out;
}

// Only a Problem becomes a message; other exceptions pass through. On success *error is left as it
// was.
template <class Parse>
std::optional<Waveform> Guarded(Parse parse, const std::string& text, const std::string& file,
                                std::string* error, const WaveformLimits& limits) {
  try {
    return parse(text, limits);
  } catch (const Problem& p) {
    *error = PrintableLine(file) + ":" + std::to_string(std::max(p.line, 1)) + ": " + p.message;
    return std::nullopt;
  }
}

}  // namespace

std::optional<Waveform> ParseVcd(const std::string& text, const std::string& file, std::string* error,
                                 const WaveformLimits& limits) {
  return Guarded(Vcd, text, file, error, limits);
}

std::optional<Waveform> ParseFrequencyCsv(const std::string& text, const std::string& file,
                                          std::string* error, const WaveformLimits& limits) {
  return Guarded(Csv, text, file, error, limits);
}

std::optional<Waveform> ReadWaveform(const std::string& path, std::string* error) {
  // The ending alone decides, before the file is opened; the contents are not looked at to choose.
  const bool vcd = EndsWith(path, ".vcd"), csv = EndsWith(path, ".csv");
  if (!vcd && !csv) {
    *error = PrintableLine(path) + ": expected a .vcd or a .csv file";
    return std::nullopt;
  }
  std::string text, problem;
  if (!ReadRegularFile(path, kMaxWaveformBytes, &text, &problem)) {
    *error = PrintableLine(path) + ": " + problem;
    return std::nullopt;
  }
  return vcd ? ParseVcd(text, path, error) : ParseFrequencyCsv(text, path, error);
}

// Returns once the events are scheduled; they act later, as the machine reaches their times.
void PlayWaveform(const Waveform& waveform, sim::Machine& machine, sim::Nanos start) {
  sim::IoCard& card = machine.Card();
  for (const WaveformChange& change : waveform) {
    // Compared by subtraction, as start + change.time could overflow. A sum beyond kNever becomes
    // kNever.
    const sim::Nanos at = change.time > sim::kNever - start ? sim::kNever : start + change.time;
    // The change is copied, so the waveform may go before the events run; the card is held by
    // reference and must still be there then.
    machine.Events().At(at, [&card, change] {
      switch (change.kind) {
        case WaveformChange::kSignal:
          card.SetSignalHz(change.value);
          break;
        case WaveformChange::kSwitch:
          card.SetSwitch(change.n, change.value != 0);
          break;
        case WaveformChange::kButton:
          card.PressButton();
          break;
      }
    });
  }
}

}  // namespace host
