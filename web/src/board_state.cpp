/*
 * Turns the board into a plain value and that value into JSON. CaptureState reads a live machine
 * and ViewState a replayed view, both into the same BoardState, so StateJson serves either and
 * needs no machine. The speed comes from the caller in both cases.
 */
#include "board_state.h"

#include <charconv>
#include <string>

#include "journal/board_view.h"
#include "sim/io_card.h"
#include "sim/machine.h"

namespace web {

namespace {

// Bit 0 comes first: mask 0x05 gives [1,0,1,0,0,0,0,0].
nlohmann::json Bits(std::uint8_t mask) {
  nlohmann::json bits = nlohmann::json::array();
  for (int n = 0; n < 8; ++n) bits.push_back((mask >> n) & 1);
  return bits;
}

std::string Base64(const std::uint8_t* data, std::size_t size) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    // Three bytes fill 24 bits, cut into four 6-bit digits; missing bytes count as zero and their
    // digits become '='. A lone 0x4D gives 19, 16: "TQ==".
    std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16;
    if (i + 1 < size) group |= static_cast<std::uint32_t>(data[i + 1]) << 8;
    if (i + 2 < size) group |= data[i + 2];
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < size ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < size ? kDigits[group & 63] : '=';
  }
  return out;
}

}  // namespace

BoardState CaptureState(sim::Machine& machine, const host::Speed& speed) {
  const sim::IoCard& card = machine.Card();
  // Filled by position, so this must follow the field order of BoardState; the two masks share a
  // type, and swapping them would still compile.
  return BoardState{machine.Screen(), card.LitMask(), card.Switches(), card.SignalHz(),
                    machine.Now(), speed};
}

BoardState ViewState(const journal::BoardView& view, const host::Speed& speed) {
  BoardState state{sim::Screen{}, view.leds_lit, view.switches_on, view.signal_hz, view.time, speed};
  journal::CopyScreen(view, state.screen);
  return state;
}

nlohmann::json SpeedJson(const host::Speed& speed) {
  if (speed.fast) return "fast";
  // The shortest text that reads back as the same ratio, without exponent,
  // as --speed takes it.
  char text[512];
  // to_chars writes no terminating zero, so the string is built from the end it returns.
  auto [end, ec] = std::to_chars(text, text + sizeof text, speed.ratio, std::chars_format::fixed);
  return ec == std::errc() ? std::string(text, end) : std::to_string(speed.ratio);
}

nlohmann::json StateJson(const BoardState& state, bool with_cells) {
  nlohmann::json screen = nlohmann::json::array();
  for (int row = 0; row < sim::Screen::kRows; ++row) screen.push_back(state.screen.RowUtf8(row));
  nlohmann::json out = {
      {"time_ns", state.time},
      {"leds", Bits(state.leds_lit)},
      {"switches", Bits(state.switches_on)},
      {"signal_hz", state.signal_hz},
      {"speed", SpeedJson(state.speed)},
      {"screen", std::move(screen)},
  };
  if (with_cells) {
    constexpr int kCells = sim::Screen::kColumns * sim::Screen::kRows;
    std::uint8_t bytes[2 * kCells];
    for (int i = 0; i < kCells; ++i) {
      // Index i runs along a row first: the remainder is the column, the quotient the row. Cell i
      // takes bytes 2i (character) and 2i+1 (attribute).
      sim::Cell cell = state.screen.At(i % sim::Screen::kColumns, i / sim::Screen::kColumns);
      bytes[2 * i] = cell.ch;
      bytes[2 * i + 1] = cell.attr;
    }
    out["cells"] = Base64(bytes, sizeof bytes);
    out["cursor"] = {{"x", state.screen.CursorX()},
                     {"y", state.screen.CursorY()},
                     {"visible", state.screen.CursorVisible()}};
  }
  return out;
}

}  // namespace web
