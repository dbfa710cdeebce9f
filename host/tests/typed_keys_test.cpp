/*
 * Checks how text becomes key bytes: line ends, code page letters, characters without a key and
 * malformed UTF-8.
 */
#include "host/typed_keys.h"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(TypedKeys, LineEndsAreEnterAndLettersTakeTheirCodePageBytes) {
  const TypedKeys keys = KeysForText("a\r\nb\n\tæøåÆØÅ ~");
  EXPECT_TRUE(keys.utf8);
  EXPECT_FALSE(keys.no_key);
  // CR and LF each count and each type Enter, so "\r\n" gives two of the 14 characters.
  EXPECT_EQ(keys.characters, 14u);
  EXPECT_EQ(keys.bytes, "a\r\rb\r\t\x91\x9B\x86\x92\x9D\x8F ~");
  EXPECT_EQ(KeyByteFor(U'\n'), 13);
  EXPECT_EQ(KeyByteFor(U'\r'), 13);
  EXPECT_EQ(KeyByteFor(U'\x1B'), 27);
}

TEST(TypedKeys, CharactersWithoutAKeyAndBrokenTextAreNamed) {
  const TypedKeys euro = KeysForText("a€b☃");
  EXPECT_TRUE(euro.utf8);
  EXPECT_EQ(euro.no_key, U'€');
  EXPECT_EQ(euro.characters, 4u);
  EXPECT_EQ(euro.bytes, "ab");
  EXPECT_EQ(KeysForText(std::string_view("x\0y", 3)).no_key, U'\0');
  // A cut-off sequence, a bad continuation byte, a surrogate, an overlong form and an impossible
  // byte.
  for (std::string_view broken : {"\xC3", "a\xC3(", "\xED\xA0\x80", "\xC0\xAF", "\xFF"}) {
    EXPECT_FALSE(KeysForText(broken).utf8) << broken;
  }
}

}  // namespace
}  // namespace host
