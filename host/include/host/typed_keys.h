// Typed text as the board's keyboard gives it, the same for every front end:
// the character byte each key sends to the keyboard driver.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// The byte of the key that types c, or -1 when no key does. CR and LF are
// both Enter (13), as a terminal sends either for it; NUL has no key. Other
// characters go through the code page: ASCII to itself, the rest to the
// byte whose glyph they are.
int KeyByteFor(char32_t c);

struct TypedKeys {
  std::string bytes;                  // one byte a key, for the keys there are
  std::size_t characters = 0;         // how many the text has
  bool utf8 = true;                   // false: the text is not valid UTF-8
  std::optional<char32_t> no_key;     // the first character no key types
};

TypedKeys KeysForText(std::string_view utf8);

}  // namespace host
