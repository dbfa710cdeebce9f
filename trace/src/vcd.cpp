/*
 * Writes the card's pins as a value change dump for waveform viewers. Open puts out the header, On
 * begins a recorded stretch with every value, Update adds what differs from the last pins written,
 * and Off marks everything unknown until the next On. The header and the values both come from the
 * kVars table, so identifiers agree between them. Callers must pass times that do not run
 * backwards, since Time only drops repeats.
 */
#include "vcd.h"

#include <string_view>

namespace trace {

namespace {

enum class Field { kLedPort, kSwitchPort, kButton, kRequest, kInService, kCount, kLed, kSwitch };

// The id must be a single character, because WriteValue emits only the first. Entries of one scope
// must be adjacent, because Open starts a scope whenever the name changes. The bit matters only
// for kLed and kSwitch.
struct Var {
  const char* id;
  const char* name;
  int width;
  Field field;
  int bit = 0;
  const char* scope = "card";
};

// Identifiers are letters only: some readers take '$' and '#' for keywords.
constexpr Var kVars[] = {
    {"a", "led_port", 8, Field::kLedPort},
    {"b", "switch_port", 8, Field::kSwitchPort},
    {"c", "button", 1, Field::kButton},
    {"d", "irq5_request", 1, Field::kRequest},
    {"e", "irq5_in_service", 1, Field::kInService},
    {"f", "ch1_count", 16, Field::kCount},
    {"g", "led0", 1, Field::kLed, 0, "leds"},
    {"h", "led1", 1, Field::kLed, 1, "leds"},
    {"i", "led2", 1, Field::kLed, 2, "leds"},
    {"j", "led3", 1, Field::kLed, 3, "leds"},
    {"k", "led4", 1, Field::kLed, 4, "leds"},
    {"l", "led5", 1, Field::kLed, 5, "leds"},
    {"m", "led6", 1, Field::kLed, 6, "leds"},
    {"n", "led7", 1, Field::kLed, 7, "leds"},
    {"o", "sw0", 1, Field::kSwitch, 0, "switches"},
    {"p", "sw1", 1, Field::kSwitch, 1, "switches"},
    {"q", "sw2", 1, Field::kSwitch, 2, "switches"},
    {"r", "sw3", 1, Field::kSwitch, 3, "switches"},
    {"s", "sw4", 1, Field::kSwitch, 4, "switches"},
    {"t", "sw5", 1, Field::kSwitch, 5, "switches"},
    {"u", "sw6", 1, Field::kSwitch, 6, "switches"},
    {"v", "sw7", 1, Field::kSwitch, 7, "switches"},
};

// The two ports pass through as they are, while single LEDs and switches are inverted: led_port
// 0xFE gives led0 as 1 and led1 to led7 as 0.
std::uint32_t ValueOf(const Var& var, const CardPins& pins) {
  switch (var.field) {
    case Field::kLedPort: return pins.led_port;
    case Field::kSwitchPort: return pins.switch_port;
    case Field::kButton: return pins.button;
    case Field::kRequest: return pins.irq_request;
    case Field::kInService: return pins.irq_in_service;
    case Field::kCount: return pins.count;
    // Active-low on the port: a clear bit is a lit LED or a closed switch.
    case Field::kLed: return ((pins.led_port >> var.bit) & 1) == 0;
    case Field::kSwitch: return ((pins.switch_port >> var.bit) & 1) == 0;
  }
  return 0;
}

// A single bit is written with no space before its identifier, as "1g"; a wider value takes a 'b'
// prefix and a space, as "b11111110 a". Widths must not exceed 32, the size of the value being
// shifted.
void WriteValue(OutBuffer& out, const Var& var, std::uint32_t value) {
  char line[40];
  int n = 0;
  if (var.width == 1) {
    line[n++] = value ? '1' : '0';
  } else {
    line[n++] = 'b';
    for (int i = var.width - 1; i >= 0; --i) line[n++] = ((value >> i) & 1) ? '1' : '0';
    line[n++] = ' ';
  }
  line[n++] = var.id[0];
  line[n++] = '\n';
  out.Put(std::string_view(line, static_cast<std::size_t>(n)));
}

}  // namespace

bool VcdWriter::Open(const std::string& path, std::string* error) {
  if (!out_.Open(path)) {
    *error = out_.Problem();
    return false;
  }
  path_ = path;
  std::string head =
      "$version boardctl simulated I/O card $end\n"
      "$comment virtual time; led_port and switch_port as the port carries them "
      "(active-low); ledN is 1 while LED N is lit, swN while switch N is on $end\n"
      "$timescale 1 ns $end\n";
  std::string_view scope;
  for (const Var& var : kVars) {
    // The card scope stays open throughout and the others nest inside it. Going from card to leds
    // closes nothing, going from leds to switches closes leds, and the lines after the loop close
    // the last nested scope and then card.
    if (scope != var.scope) {
      if (!scope.empty() && scope != "card") head += "$upscope $end\n";
      if (scope.empty()) head += "$scope module card $end\n";
      scope = var.scope;
      if (scope != "card") head += "$scope module " + std::string(scope) + " $end\n";
    }
    head += "$var wire " + std::to_string(var.width) + ' ' + var.id + ' ' + var.name;
    if (var.width > 1) head += " [" + std::to_string(var.width - 1) + ":0]";
    head += " $end\n";
  }
  if (scope != "card") head += "$upscope $end\n";
  head += "$upscope $end\n$enddefinitions $end\n";
  out_.Put(head);
  return true;
}

void VcdWriter::Time(sim::Nanos at) {
  // Changes at the same instant share one time stamp.
  if (at == time_) return;
  time_ = at;
  out_.Put('#');
  out_.Number(at);
  out_.Put('\n');
}

void VcdWriter::Values(const CardPins& pins, const CardPins* before) {
  // Mostly only the count has moved.
  if (before && before->led_port == pins.led_port && before->switch_port == pins.switch_port &&
      before->button == pins.button && before->irq_request == pins.irq_request &&
      before->irq_in_service == pins.irq_in_service) {
    // The count goes out without a comparison, since Update has already returned if nothing
    // changed.
    for (const Var& var : kVars)
      if (var.field == Field::kCount) WriteValue(out_, var, pins.count);
    return;
  }
  for (const Var& var : kVars) {
    const std::uint32_t value = ValueOf(var, pins);
    if (!before || ValueOf(var, *before) != value) WriteValue(out_, var, value);
  }
}

void VcdWriter::On(sim::Nanos at, const CardPins& pins) {
  if (!out_.IsOpen() || on_) return;
  on_ = true;
  Time(at);
  // The first stretch opens with $dumpvars, which gives the initial values, and later ones with
  // $dumpon. Either way all values follow, because after Off the reader holds only unknowns.
  out_.Put(dumped_ ? "$dumpon\n" : "$dumpvars\n");
  dumped_ = true;
  Values(pins, nullptr);
  out_.Put("$end\n");
  last_ = pins;
}

void VcdWriter::Off(sim::Nanos at) {
  if (!out_.IsOpen() || !on_) return;
  on_ = false;
  Time(at);
  out_.Put("$dumpoff\n");
  // Unknown values make the pause show as a gap instead of the old levels seeming to last. A lone
  // x after 'b' is extended by readers to the full width.
  for (const Var& var : kVars) {
    out_.Put(var.width == 1 ? "x" : "bx ");
    out_.Put(var.id);
    out_.Put('\n');
  }
  out_.Put("$end\n");
}

void VcdWriter::Update(sim::Nanos at, const CardPins& pins) {
  // Changes while off can be dropped because On writes the full state again.
  if (!on_ || pins == last_) return;
  Time(at);
  Values(pins, &last_);
  last_ = pins;
}

bool VcdWriter::Close(sim::Nanos at, std::string* error) {
  if (!out_.IsOpen()) return true;
  // A closing time stamp makes the dump last to the end of the run: if the last change was at 2 ms
  // and the end is at 5 ms, viewers still show the final levels up to 5 ms.
  Time(at);
  if (!out_.Close()) {
    *error = out_.Problem();
    return false;
  }
  return true;
}

}  // namespace trace
