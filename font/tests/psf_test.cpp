#include "font/psf.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace font {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put16(Bytes& b, unsigned v) {
  b.push_back(v & 0xFF);
  b.push_back(v >> 8);
}

void Put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// Version 1, 256 glyphs of 4 rows, glyph g filled with byte g; table
// entries per glyph as given, the rest empty.
Bytes Psf1(const std::vector<std::vector<unsigned>>& table) {
  Bytes b = {0x36, 0x04, 0x02, 4};
  for (int g = 0; g < 256; ++g) b.insert(b.end(), 4, static_cast<std::uint8_t>(g));
  for (int g = 0; g < 256; ++g) {
    if (g < static_cast<int>(table.size())) {
      for (unsigned entry : table[g]) Put16(b, entry);
    }
    Put16(b, 0xFFFF);
  }
  return b;
}

// Version 2, count glyphs 9 pixels wide (2 bytes a row) and 2 rows high,
// with a UTF-8 table: one string per glyph, terminated here.
Bytes Psf2(const std::vector<std::string>& table, int count) {
  Bytes b = {0x72, 0xB5, 0x4A, 0x86};
  Put32(b, 0);      // version
  Put32(b, 32);     // header size
  Put32(b, 1);      // has a table
  Put32(b, count);  // glyphs
  Put32(b, 4);      // bytes a glyph
  Put32(b, 2);      // height
  Put32(b, 9);      // width
  for (int g = 0; g < count; ++g) b.insert(b.end(), {static_cast<std::uint8_t>(g), 0x80, 0, 0});
  for (const std::string& entry : table) {
    b.insert(b.end(), entry.begin(), entry.end());
    b.push_back(0xFF);
  }
  return b;
}

TEST(PsfTest, Version1MapsSingleCodePointsAndSkipsSequences) {
  // Glyph 1: the smiley, then a sequence (A + ring) that must not count.
  // Glyph 65: A and Cyrillic A. Glyph 66 claims A too, too late.
  std::vector<std::vector<unsigned>> table(67);
  table[1] = {0x263A, 0xFFFE, 0x0041, 0x030A};
  table[65] = {0x0041, 0x0410};
  table[66] = {0x0041, 0x0042};
  std::string error;
  std::optional<PsfFont> font = ReadPsf(Psf1(table), &error);
  ASSERT_TRUE(font) << error;
  EXPECT_EQ(font->glyph_count, 256);
  EXPECT_EQ(font->width, 8);
  EXPECT_EQ(font->height, 4);
  EXPECT_EQ(font->glyph_for.at(U'☺'), 1);
  EXPECT_EQ(font->glyph_for.at(U'A'), 65);
  EXPECT_EQ(font->glyph_for.at(U'\u0410'), 65);
  EXPECT_EQ(font->glyph_for.at(U'B'), 66);
  EXPECT_EQ(font->glyph_for.count(U'\u030A'), 0u);
  EXPECT_EQ(font->Glyph(200)[3], 200);
}

TEST(PsfTest, Version2DecodesUtf8AndWideRows) {
  std::string error;
  std::optional<PsfFont> font =
      ReadPsf(Psf2({"a", "\xE2\x94\x80\xC3\xA6", "z\xFE" "e\xCC\x81"}, 3), &error);
  ASSERT_TRUE(font) << error;
  EXPECT_EQ(font->width, 9);
  EXPECT_EQ(font->bytes_per_row, 2);
  EXPECT_EQ(font->glyph_for.at(U'a'), 0);
  EXPECT_EQ(font->glyph_for.at(U'─'), 1);
  EXPECT_EQ(font->glyph_for.at(U'æ'), 1);
  EXPECT_EQ(font->glyph_for.at(U'z'), 2);
  EXPECT_EQ(font->glyph_for.count(U'e'), 0u);  // only inside a sequence
  EXPECT_EQ(font->Glyph(2).size(), 4u);
  EXPECT_EQ(font->Glyph(2)[0], 2);
}

TEST(PsfTest, MalformedFontsAreRefused) {
  Bytes short_glyphs = Psf1({});
  short_glyphs.resize(100);
  Bytes short_table = Psf1({});
  short_table.resize(short_table.size() - 1);
  const struct {
    const char* name;
    Bytes data;
  } kCases[] = {
      {"empty", {}},
      {"not a font", {'h', 'e', 'l', 'l', 'o', 0, 0, 0}},
      {"glyphs cut short", short_glyphs},
      {"table cut short", short_table},
      {"table missing its terminator", Psf2({"a", "b"}, 3)},
      {"bad UTF-8", Psf2({"\xC3", "b"}, 2)},
  };
  for (const auto& c : kCases) {
    std::string error;
    EXPECT_FALSE(ReadPsf(c.data, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

}  // namespace
}  // namespace font
