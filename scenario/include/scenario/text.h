// Texts shared by the parser, the reports and the recorder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/printable.h"
#include "sim/time.h"

namespace scenario {

// Seconds with as many decimals as the value needs: "1.25s", "0s",
// "0.000000001s". It reads back as the same duration.
std::string FormatDuration(sim::Nanos t);

// Quoted as every front end quotes outside text.
using host::Printable;
using host::Quote;

// "0x300", "255": a whole number from 0 to max.
std::optional<std::uint32_t> ParseWhole(std::string_view text, std::uint32_t max);

// A window's output as checks and reports show it: each byte as its glyph
// in the board's code page, and the control bytes 0 to 31 and 127 by their
// ASCII names in angle brackets, "<FF>", "<CR>", "<LF>", "<BS>", "<HT>".
std::string ShowWritten(std::string_view bytes);
// A UTF-8 text with its control characters so named: an expected output
// may give a line end as "\n" or as "<LF>".
std::string NameControls(std::string_view text);

// "8A" for 0x8A.
std::string Hex2(std::uint8_t byte);
// "53 79 0A": bytes as a bytes-hex field has them.
std::string HexText(std::string_view bytes);

}  // namespace scenario
