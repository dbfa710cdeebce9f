/*
 * Turns text into the code page 437 bytes of the keys that type it. Invalid UTF-8 yields no keys
 * at all, while a character without a key is skipped and only the first such is remembered.
 */
#include "host/typed_keys.h"

#include <utf8.h>

#include "sim/cp437.h"

namespace host {

int KeyByteFor(char32_t c) {
  if (c == U'\n') return 13;
  if (c == 0) return -1;
  return sim::UnicodeToCp437(c);
}

TypedKeys KeysForText(std::string_view utf8) {
  TypedKeys keys;
  if (!utf8::is_valid(utf8.begin(), utf8.end())) {
    keys.utf8 = false;
    return keys;
  }
  for (auto it = utf8.begin(); it != utf8.end();) {
    const auto c = static_cast<char32_t>(utf8::next(it, utf8.end()));
    ++keys.characters;
    const int byte = KeyByteFor(c);
    if (byte < 0) {
      if (!keys.no_key) keys.no_key = c;
      continue;
    }
    keys.bytes += static_cast<char>(byte);
  }
  return keys;
}

}  // namespace host
