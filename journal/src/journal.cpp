/*
 * Records the inputs of a board's run, each with a fingerprint of the board, and turns the record
 * into text and back. Capture listens to the keyboard and the card; Add appends an input with its
 * virtual time, whether the machine ran since the last one, and hashes of the screen, LEDs and
 * ports. Apply goes the other way and hands a recorded input to a machine, while Differences names
 * the hashed parts that disagree. Text and Parse share one line format, so a change to either
 * needs its match in the other.
 */
#include "journal/journal.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "sim/card_text.h"
#include "sim/io_card.h"
#include "sim/keyboard.h"
#include "sim/screen.h"

namespace journal {

namespace {

// FNV-1a, for the few bytes of the card.
class Fnv {
 public:
  void Add(std::uint8_t byte) {
    hash_ ^= byte;
    hash_ *= 16777619u;
  }
  void Add32(std::uint32_t value) {
    // Lowest byte first by shifting, so the result doesn't hang on the host's byte order: 0x0102
    // goes in as 02, 01, 00, 00.
    for (int shift = 0; shift < 32; shift += 8) Add(static_cast<std::uint8_t>(value >> shift));
  }
  std::uint32_t Value() const { return hash_; }

 private:
  std::uint32_t hash_ = 2166136261u;
};

}  // namespace

// The screen's 4000 bytes at every input of a live run: four lanes of
// multiply and shift over 64-bit words, so that the journal costs the run
// next to nothing.
std::uint32_t ScreenHash(const sim::Screen& screen) {
  static_assert(sizeof(sim::Cell) == 2);
  const auto* bytes = reinterpret_cast<const unsigned char*>(screen.Cells().data());
  constexpr std::size_t kSize = sizeof(sim::Cell) * sim::Screen::kColumns * sim::Screen::kRows;
  // The loop below takes 32 bytes a round and has no tail: 4000 bytes make 125 rounds.
  static_assert(kSize % 32 == 0);
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  // The lanes start unequal, and each step is reversible, so a screen of one repeated word still
  // leaves four different lanes.
  std::uint64_t lanes[4] = {1, 2, 3, 4};
  for (std::size_t i = 0; i < kSize; i += 32) {
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint64_t word;
      // A copy needs no alignment and breaks no aliasing rule, which a cast to a 64-bit pointer
      // could.
      std::memcpy(&word, bytes + i + 8 * k, sizeof word);
      lanes[k] = (lanes[k] ^ word) * kMul;
      // A multiply carries only upward; the shift brings the mixed high bits back down for the
      // next round.
      lanes[k] ^= lanes[k] >> 29;
    }
  }
  // The cursor seeds the final hash, X from bit 40, Y from bit 20 and visibility in bit 0, so its
  // moves count even when no cell changes.
  std::uint64_t h = static_cast<std::uint64_t>(screen.CursorX()) << 40 ^
                    static_cast<std::uint64_t>(screen.CursorY()) << 20 ^ (screen.CursorVisible() ? 1u : 0u);
  for (std::uint64_t lane : lanes) {
    h = (h ^ lane) * kMul;
    h ^= h >> 32;
  }
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

namespace {

// Text indexes this by Input::Kind and Parse turns the index back into the kind, so the order must
// follow that enum. The words stand in written journals; a renamed one is refused there as
// unknown.
constexpr std::array<const char*, 5> kKindNames = {"char", "scan", "button", "switches", "signal"};
constexpr const char* kHeading = "boardctl journal 1";

}  // namespace

Fingerprint FingerprintOf(sim::Machine& machine) { return FingerprintOf(machine, ScreenHash(machine.Screen())); }

// Takes the screen's hash ready made, so that Capture::Add can reuse one while the screen stays as
// it was.
Fingerprint FingerprintOf(sim::Machine& machine, std::uint32_t screen_hash) {
  Fingerprint out;
  out.screen = screen_hash;
  const sim::IoCard& card = machine.Card();
  Fnv leds;
  leds.Add(card.Leds());
  out.leds = leds.Value();
  Fnv ports;
  // The order of these additions is part of the hash. Journals hold the results, so another order
  // or one more field would make their replays diverge.
  ports.Add(card.Switches());
  ports.Add32(card.SignalHz());
  ports.Add(card.Ppi().Control());
  for (int port = 0; port < 3; ++port) ports.Add(card.Ppi().Latch(port));
  out.ports = ports.Value();
  return out;
}

// Joins the parts that differ, as in "the screen and the card's ports". An empty result means
// agreement, and InputCheck tests for just that.
std::string Differences(const Fingerprint& expected, const Fingerprint& found) {
  std::string out;
  auto note = [&out](bool differs, const char* what) {
    if (!differs) return;
    if (!out.empty()) out += " and ";
    out += what;
  };
  note(expected.screen != found.screen, "the screen");
  note(expected.leds != found.leds, "the LEDs");
  note(expected.ports != found.ports, "the card's ports");
  return out;
}

std::string Describe(const Input& input) {
  char text[48];
  switch (input.kind) {
    case Input::kChar:
      // Printable ASCII shows as itself and the rest in hex: 0x41 gives key 'A', 0x0D gives key
      // 0x0D.
      if (input.value >= 0x20 && input.value < 0x7F) {
        std::snprintf(text, sizeof text, "key '%c'", static_cast<char>(input.value));
      } else {
        std::snprintf(text, sizeof text, "key 0x%02X", input.value);
      }
      return text;
    case Input::kScan:
      std::snprintf(text, sizeof text, "key with scan code 0x%02X", input.value);
      return text;
    case Input::kButton:
      return "press-button";
    case Input::kSwitches:
      return "set-switches " + sim::FormatSwitchBits(static_cast<std::uint8_t>(input.value));
    case Input::kSignal:
      return "set-signal " + std::to_string(input.value) + " Hz";
  }
  return "input";
}

void Apply(const Input& input, sim::Machine& machine) {
  switch (input.kind) {
    case Input::kChar:
      machine.Keyboard().TypeChar(static_cast<std::uint8_t>(input.value));
      break;
    case Input::kScan:
      machine.Keyboard().TypeScan(static_cast<std::uint8_t>(input.value));
      break;
    case Input::kButton:
      machine.Card().PressButton(input.bounce);
      break;
    case Input::kSwitches:
      machine.Card().SetSwitches(static_cast<std::uint8_t>(input.value));
      break;
    case Input::kSignal:
      // One change is of the frequency, the other of its wander.
      if (input.value != machine.Card().SignalHz()) {
        machine.Card().SetSignalHz(input.value);
      } else {
        // Both changes are recorded as kSignal. A value equal to the card's present frequency, say
        // 50 on a card at 50 Hz, leaves the jitter as what changed.
        machine.Card().SetSignalJitter(input.jitter);
      }
      break;
  }
}

std::string Journal::Text() const {
  std::string out = std::string(kHeading) + "\n";
  char line[160];
  std::snprintf(line, sizeof line, "board %04d-%02d-%02dT%02d:%02d:%02d 0x%02X %" PRIu32 "\n", board.year,
                board.month, board.day, board.hour, board.minute, board.second, board.switches_on,
                board.signal_hz);
  out += line;
  out += "# kind, virtual ns, value, run or batch, screen, LEDs and ports hashes\n";
  for (const Input& in : inputs) {
    std::snprintf(line, sizeof line, "%s %" PRId64 " 0x%X %s %08" PRIx32 " %08" PRIx32 " %08" PRIx32,
                  kKindNames[in.kind], in.time, in.value, in.after_run ? "run" : "batch", in.before.screen,
                  in.before.leds, in.before.ports);
    out += line;
    // The bounce and jitter groups are written only when they differ from the default; Parse
    // leaves the default where a group is absent.
    if (in.bounce.kind != sim::Bounce::kNone) {
      std::snprintf(line, sizeof line, " bounce %d %" PRIu32, static_cast<int>(in.bounce.kind), in.bounce.seed);
      out += line;
    }
    if (in.jitter != sim::Jitter{}) {
      std::snprintf(line, sizeof line, " jitter %" PRIu32 " %" PRId64 " %" PRIu64, in.jitter.amplitude_hz,
                    in.jitter.every, in.jitter.seed);
      out += line;
    }
    out += "\n";
  }
  return out;
}

// On failure returns nothing and sets *error to "file:line: problem", so error must not be null.
// The file name serves the messages alone; the journal is read from text.
std::optional<Journal> Journal::Parse(const std::string& text, const std::string& file, std::string* error) {
  Journal journal;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& problem) {
    *error = file + ":" + std::to_string(number) + ": " + problem;
    return std::nullopt;
  };
  bool seen_board = false;
  while (std::getline(in, line)) {
    ++number;
    if (number == 1) {
      if (line != kHeading) return fail("not a board journal (the first line is not \"" + std::string(kHeading) + "\")");
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    if (!seen_board) {
      sim::MachineConfig& b = journal.board;
      unsigned switches = 0;
      char end = 0;
      // Eight conversions are a full line. The ninth, %c, succeeds only if something follows the
      // frequency, so "1000x" is refused.
      if (std::sscanf(line.c_str(), "board %d-%d-%dT%d:%d:%d 0x%x %" SCNu32 "%c", &b.year, &b.month, &b.day,
                      &b.hour, &b.minute, &b.second, &switches, &b.signal_hz, &end) != 8 ||
          switches > 0xFF) {
        return fail("expected \"board YYYY-MM-DDTHH:MM:SS 0xSWITCHES HZ\"");
      }
      b.switches_on = static_cast<std::uint8_t>(switches);
      seen_board = true;
      continue;
    }
    char kind[16], mode[8];
    Input input;
    int used = 0;
    // %n isn't counted, so seven is a full match, and used then marks where the optional groups
    // start. The widths 15 and 7 leave room for the terminators of kind and mode.
    if (std::sscanf(line.c_str(), "%15s %" SCNd64 " 0x%" SCNx32 " %7s %" SCNx32 " %" SCNx32 " %" SCNx32 "%n", kind,
                    &input.time, &input.value, mode, &input.before.screen, &input.before.leds,
                    &input.before.ports, &used) != 7) {
      return fail("expected \"KIND NS 0xVALUE run|batch SCREEN LEDS PORTS\"");
    }
    const char* rest = line.c_str() + used;
    int bounce_kind = 0, more = 0;
    // A group read only in part leaves rest where it was, and the check for left-over text below
    // refuses the line.
    if (std::sscanf(rest, " bounce %d %" SCNu32 "%n", &bounce_kind, &input.bounce.seed, &more) == 2) {
      if (bounce_kind < 0 || bounce_kind > sim::Bounce::kSeeded) return fail("unknown bounce");
      input.bounce.kind = static_cast<sim::Bounce::Kind>(bounce_kind);
      rest += more;
    }
    more = 0;
    if (std::sscanf(rest, " jitter %" SCNu32 " %" SCNd64 " %" SCNu64 "%n", &input.jitter.amplitude_hz,
                    &input.jitter.every, &input.jitter.seed, &more) == 3) {
      rest += more;
    }
    if (std::string(rest).find_first_not_of(' ') != std::string::npos) {
      return fail("expected \"KIND NS 0xVALUE run|batch SCREEN LEDS PORTS [bounce K SEED] [jitter HZ NS SEED]\"");
    }
    std::size_t k = 0;
    while (k < kKindNames.size() && std::string(kKindNames[k]) != kind) ++k;
    if (k == kKindNames.size()) return fail("unknown input \"" + std::string(kind) + "\"");
    input.kind = static_cast<Input::Kind>(k);
    if (std::string(mode) != "run" && std::string(mode) != "batch") return fail("expected run or batch");
    input.after_run = std::string(mode) == "run";
    // Equal times pass, as in a batch. Review::StepInputs searches the inputs by time and needs
    // this order.
    if (input.time < 0 || (!journal.inputs.empty() && input.time < journal.inputs.back().time)) {
      return fail("the input's time goes back");
    }
    // A batch input is replayed without running the clock first, so it must share the instant of
    // the one before it and can't be the first.
    if (!input.after_run && (journal.inputs.empty() || input.time != journal.inputs.back().time)) {
      return fail("a batch input comes at another instant than the one before it");
    }
    journal.inputs.push_back(input);
  }
  if (!seen_board) {
    ++number;
    return fail("the board line is missing");
  }
  return journal;
}

// The observers hold this object and refer to the machine and the journal, so both must outlive
// it.
Capture::Capture(sim::Machine& machine, Journal& journal) : machine_(machine), journal_(journal) {
  keyboard_id_ = machine.Keyboard().AddObserver(
      [this](const sim::KeyTyped& key) { Add(key.scan ? Input::kScan : Input::kChar, key.code); });
  card_id_ = machine.Card().AddObserver([this](const sim::CardChange& change) {
    switch (change.kind) {
      case sim::CardChange::kButton:
        Add(Input::kButton, 0, change.bounce);
        break;
      case sim::CardChange::kSwitches:
        Add(Input::kSwitches, change.value);
        break;
      case sim::CardChange::kSignal:
        Add(Input::kSignal, change.value, {}, change.jitter);
        break;
      case sim::CardChange::kLeds:
      case sim::CardChange::kCounter:
        break;  // the program's own port traffic is no input
    }
  });
}

Capture::~Capture() {
  machine_.Keyboard().RemoveObserver(keyboard_id_);
  machine_.Card().RemoveObserver(card_id_);
}

void Capture::Add(Input::Kind kind, std::uint32_t value, const sim::Bounce& bounce, const sim::Jitter& jitter) {
  Input input;
  input.kind = kind;
  input.value = value;
  input.bounce = bounce;
  input.jitter = jitter;
  input.time = machine_.Now();
  // The first input counts as after a run, and later ones do when the settle count has moved:
  // counts 7, 7, 8 give run, batch, run.
  input.after_run = !last_settles_ || *last_settles_ != machine_.Settles();
  last_settles_ = machine_.Settles();
  const sim::Screen& screen = machine_.Screen();
  // The screen is hashed again only when its version has moved, so whatever ScreenHash reads must
  // change the version too.
  if (hashed_version_ != screen.Version()) {
    screen_hash_ = ScreenHash(screen);
    hashed_version_ = screen.Version();
  }
  input.before = FingerprintOf(machine_, screen_hash_);
  journal_.inputs.push_back(input);
  // Notified last, so an observer finds the input already at the journal's end.
  inputs_.Notify(input);
}

}  // namespace journal
