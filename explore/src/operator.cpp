// The random operator: a session at the board drawn from a seed. Every
// command and menu choice, valid or not, alone or in bursts that fill the
// keyboard's buffer and the mailboxes; the button and the switches at any
// moment, start-up included; signal changes; a disk that starts with no
// log, a long one, a damaged one or a full disk, with records of every
// length the format reads back and some it does not; disk faults, power
// cuts at an instant and inside writes, and several power cycles a run.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "draw.h"
#include "explore/explore.h"
#include "scenario/text.h"
#include "sim/card_text.h"

namespace scenario {

namespace {

constexpr std::int64_t kRecordWrites = 9;  // a line a write
constexpr int kTextLimit = 98;             // the longest text read back whole

const std::vector<std::uint32_t> kSignals = {0, 1000, 50000, 100000, 250000, 500000, 650000};

std::string Hex(const std::string& bytes) {
  std::string out;
  char two[4];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, out.empty() ? "%02X" : " %02X", c);
    out += two;
  }
  return out;
}

std::string Text(Dice& dice, std::int64_t length) {
  static const std::string kChars =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,:;-_%!?#()";
  std::string out;
  for (std::int64_t i = 0; i < length; ++i) out += kChars[static_cast<std::size_t>(dice.Int(0, kChars.size() - 1))];
  return out;
}

// One record in the log's format: its text, then the stamp's eight fields.
// damaged: a line the format does not read back (too long, no number, a
// number over 65535).
std::string Record(Dice& dice, bool damaged) {
  const bool lone_lf = dice.Chance(0.05);
  const std::string end = lone_lf ? "\n" : "\r\n";
  std::int64_t length;
  switch (dice.Int(0, 5)) {
    case 0:
      length = kTextLimit;
      break;
    case 1:
      length = dice.Int(kTextLimit - 3, kTextLimit);
      break;
    case 2:
      length = dice.Int(0, 3);
      break;
    default:
      length = dice.Int(0, kTextLimit);
  }
  const int bad = damaged ? static_cast<int>(dice.Int(0, 8)) : -1;
  if (bad == 0) length = dice.Int(kTextLimit + 1, kTextLimit + 40);
  std::string out = Text(dice, length) + end;
  const std::int64_t fields[8] = {dice.Int(1990, 2030), dice.Int(1, 12), dice.Int(0, 6), dice.Int(1, 28),
                                  dice.Int(0, 23),      dice.Int(0, 59), dice.Int(0, 59), dice.Int(0, 999)};
  for (int k = 0; k < 8; ++k) {
    std::string line = std::to_string(fields[k]);
    if (bad == k + 1) line = dice.Pick(std::vector<std::string>{"65536", "99999", "", "x", "-1", "123456"});
    out += line + end;
  }
  return out;
}

// The log file at power-on; none: no file.
std::optional<std::string> DrawLog(Dice& dice) {
  const std::int64_t kind = dice.Int(0, 99);
  if (kind < 35) return std::nullopt;
  if (kind < 42) return std::string();
  std::int64_t records = dice.Int(1, 8);
  if (kind >= 80 && kind < 88) records = dice.Int(20, 80);  // long
  std::string bytes;
  for (std::int64_t i = 0; i < records; ++i) bytes += Record(dice, false);
  if (kind >= 88 && kind < 95) {
    // Cut inside a record, or short of its last line end alone.
    const std::string more = Record(dice, false);
    bytes += dice.Chance(0.3) ? more.substr(0, more.size() - 1) : more.substr(0, dice.Int(1, more.size() - 1));
  } else if (kind >= 95) {
    // A record the format does not read back, first or last.
    const std::string damaged = Record(dice, true);
    bytes = dice.Chance(0.5) ? damaged + bytes : bytes + damaged;
  }
  return bytes;
}

// The commands of the main menu, as typed, with the records they append.
struct Command {
  std::string keys;
  std::int64_t records;
};

Command DrawCommand(Dice& dice) {
  static const std::vector<std::string> kInvalid = {"q", "", "H", "L", "X", "V", "N", "7", "\xE6", "%s", " "};
  static const std::vector<std::string> kLedChoices = {"0", "1", "2", "3", "4", "5", "6", "7", "a", "x"};
  static const std::vector<std::string> kLedWrong = {"9", "", "A", "8", "b", "l", "%"};
  const std::int64_t c = dice.Int(0, 99);
  if (c < 30) {
    std::string keys = "l\r";
    while (dice.Chance(0.2)) keys += dice.Pick(kLedWrong) + "\r";
    // Two characters before Enter: only the first is kept.
    keys += dice.Pick(kLedChoices) + (dice.Chance(0.05) ? "x" : "") + "\r";
    return {keys, 1};
  }
  if (c < 48) return {dice.Chance(0.1) ? "vx\r" : "v\r", 1};
  if (c < 56) return {dice.Chance(0.1) ? "nv\r" : "n\r", 1};
  if (c < 64) {
    // The help prompt takes no character, whatever is typed before Enter.
    return {"h\r" + std::string(dice.Chance(0.5) ? "fredag" : "") + "\r", 1};
  }
  // Backspace: the first character typed is taken back.
  if (c < 68) return {std::string("q\bv\r"), 1};
  return {dice.Pick(kInvalid) + "\r", 0};
}

// A burst of commands typed at once: the keyboard's buffer fills, and the
// operator puts into a mailbox faster than the task behind it takes.
Command DrawBurst(Dice& dice) {
  Command burst{"", 0};
  const std::int64_t n = dice.Int(2, 10);
  const bool viewer = dice.Chance(0.6);
  for (std::int64_t i = 0; i < n; ++i) {
    Command c = viewer ? Command{dice.Chance(0.8) ? "v\r" : "n\r", 1} : DrawCommand(dice);
    burst.keys += c.keys;
    burst.records += c.records;
  }
  return burst;
}

step::PressButton Presses(int count) {
  step::PressButton press;
  press.count = count;
  return press;
}

step::DiskFault DrawFault(Dice& dice, std::size_t log_size) {
  step::DiskFault fault;
  switch (dice.Int(0, 5)) {
    case 0:
      fault.full_at = static_cast<std::uint64_t>(dice.Int(0, 4000));
      break;
    case 1:
      fault.full_at = static_cast<std::uint64_t>(log_size + static_cast<std::size_t>(dice.Int(0, 120)));
      break;
    case 2:
      fault.error_at = DrawFailedOperation(dice);
      break;
    case 3:
    case 4:
      fault.short_write = DrawShortWrite(dice);
      break;
    default:
      fault.clear = true;
  }
  return fault;
}

}  // namespace

ExploreRun RandomOperator(std::uint64_t seed, sim::Nanos length, bool logs, BaseFacts* facts) {
  Dice dice(seed);
  ExploreRun run;
  run.seed = seed;
  sim::MachineConfig& board = run.scenario.board;
  board.switches_on = static_cast<std::uint8_t>(dice.Int(0, 255));
  board.signal_hz = dice.Chance(0.8) ? dice.Pick(kSignals) : static_cast<std::uint32_t>(dice.Int(0, 700000));
  board.day = static_cast<int>(dice.Int(1, 28));
  board.hour = static_cast<int>(dice.Int(0, 23));
  board.minute = static_cast<int>(dice.Int(0, 59));
  board.second = static_cast<int>(dice.Int(0, 59));
  run.scenario.name = "random operator, seed " + std::to_string(seed);
  run.scenario.file = run.scenario.name;
  char clock[32];
  std::snprintf(clock, sizeof clock, "%04d-%02d-%02d %02d:%02d:%02d", board.year, board.month, board.day,
                board.hour, board.minute, board.second);
  run.header = "name: " + Quote(run.scenario.name) + "\nboard: {switches: \"" +
               sim::FormatSwitchBits(board.switches_on) + "\", signal: " + FrequencyYaml(board.signal_hz) +
               ", clock: \"" + clock + "\"}\n";
  std::size_t log_size = 0;
  if (logs) {
    if (std::optional<std::string> log = DrawLog(dice)) {
      DiskFile file;
      file.name = "logfil.txt";
      file.kind = DiskFile::Kind::kBytes;
      file.bytes = *log;
      log_size = log->size();
      run.scenario.disk.push_back(file);
      run.header += "disk: {logfil.txt: {bytes-hex: \"" + Hex(*log) + "\"}}\n";
    }
  }

  BaseFacts local;
  BaseFacts& f = facts ? *facts : local;
  f = {};
  const std::int64_t record = logs ? kRecordWrites : 0;
  bool off = false;  // the program has stopped
  auto add = [&](ExploreStep s, std::int64_t writes) {
    run.steps.push_back(std::move(s));
    f.writes.push_back(writes);
    f.off.push_back(off);
  };
  auto power_on = [&](sim::Nanos after) {
    off = false;
    add(Made("power-on", step::PowerOn{after}), 4 * record);
  };

  // Inputs during start-up, before the tasks are all there.
  if (dice.Chance(0.15)) {
    sim::Nanos at = 0;
    for (std::int64_t n = dice.Int(1, 3); n > 0; --n) {
      at += dice.Int(0, 8) * sim::kMillisecond;
      ExploreStep s = dice.Chance(0.5) ? Made("press-button", Presses(static_cast<int>(dice.Int(1, 3))))
                      : dice.Chance(0.5)
                          ? Typed(DrawCommand(dice).keys)
                          : Made("set-switch", step::SetSwitch{static_cast<int>(dice.Int(0, 7)), dice.Chance(0.5)});
      s.step.at = at;
      s.yaml = ToYaml(s.step);
      add(std::move(s), 0);
    }
  }
  // A disk full, or failing, from power-on.
  if (logs && dice.Chance(0.1)) add(Made("disk-fault", DrawFault(dice, log_size)), 0);

  sim::Nanos t = 0;
  while (t < length) {
    const std::int64_t r = dice.Int(0, 99);
    if (off && r >= 40) {
      power_on(dice.Pause(3 * sim::kSecond));
      continue;
    }
    if (r < 40) {
      const Command c = DrawCommand(dice);
      add(Typed(c.keys, dice.Chance(0.1)), c.records * record);
    } else if (r < 47) {
      const Command c = DrawBurst(dice);
      add(Typed(c.keys, true), c.records * record);
    } else if (r < 49) {
      // The stop.
      add(Typed("x\r"), 2 * record);
      off = true;
      f.off.back() = true;
    } else if (r < 64) {
      step::PressButton press;
      press.count = static_cast<int>(dice.Chance(0.2) ? dice.Int(4, 12) : dice.Int(1, 3));
      press.every = dice.Int(1, 100) * sim::kMillisecond;
      add(Made("press-button", press), press.count * record);
    } else if (r < 67) {
      // A press while a listing is under way.
      add(Typed("v\r"), record);
      add(Made("press-button", Presses(1)), record);
    } else if (r < 77) {
      add(Made("set-switch", step::SetSwitch{static_cast<int>(dice.Int(0, 7)), dice.Chance(0.5)}), 0);
    } else if (r < 81) {
      add(Made("set-switches", step::SetSwitches{static_cast<std::uint8_t>(dice.Int(0, 255))}), 0);
    } else if (r < 87) {
      const std::uint32_t hz =
          dice.Chance(0.8) ? dice.Pick(kSignals) : static_cast<std::uint32_t>(dice.Int(0, 700000));
      add(Made("set-signal", step::SetSignal{hz, std::nullopt}), 0);
    } else if (r < 90 && logs) {
      add(Made("disk-fault", DrawFault(dice, log_size)), 0);
    } else if (r < 93) {
      // The power goes: at an instant, or inside a command's write.
      if (logs && dice.Chance(0.5)) {
        step::PowerCut cut;
        cut.when = step::PowerCut::When::kInWrite;
        cut.write = dice.Int(1, kRecordWrites);
        cut.keep = dice.Chance(0.3) ? 0 : dice.Int(1, 24);
        add(Made("power-cut", cut), 0);
        add(Typed(dice.Chance(0.5) ? "v\r" : "l\rx\r"), record);
      } else {
        add(Made("power-cut", step::PowerCut{}), 0);
      }
      off = true;
      f.off.back() = true;
      power_on(dice.Pause(3 * sim::kSecond));
    }
    const sim::Nanos pause = dice.Chance(0.1) ? dice.Int(0, 2000) * sim::kMicrosecond
                                              : dice.Pause(1500 * sim::kMillisecond);
    if (pause > 0) add(Made("wait", step::Wait{pause, false}), 0);
    t += std::max<sim::Nanos>(pause, sim::kMillisecond);
  }
  Assemble(&run);
  return run;
}

}  // namespace scenario
