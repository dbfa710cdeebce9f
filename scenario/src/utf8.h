// UTF-8 text as code points, for texts that stand for cells or keys.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace scenario {

// Reads one lead byte at a time and then its continuation bytes, and gives nullopt for the whole
// text when a lead byte is malformed or a continuation is absent; empty text gives an empty
// string.
inline std::optional<std::u32string> DecodeUtf8(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    int extra = 0;
    char32_t c = lead;
    if (lead >= 0x80) {
      if ((lead & 0xE0) == 0xC0) {
        extra = 1;
      } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
      } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
      } else {
        return std::nullopt;
      }
      // 0x3F >> extra keeps the lead's payload: C3 A6 gives 3, then 3 << 6 | 0x26 = 0xE6.
      c = lead & (0x3F >> extra);
    }
    for (; extra > 0; --extra, ++i) {
      if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
        return std::nullopt;
      }
      c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    }
    out += c;
  }
  return out;
}

}  // namespace scenario
