#include "sim/screen.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "sim/cp437.h"

namespace sim {

void Screen::Set(int col, int row, Cell cell) {
  if (col < 0 || col >= kColumns || row < 0 || row >= kRows) return;
  Cell& target = cells_[row * kColumns + col];
  if (target == cell) return;
  target = cell;
  ++version_;
}

namespace {

// A cell as one 16-bit word, so that a changed cell counts as one compare.
using Word = std::uint16_t;
static_assert(sizeof(Cell) == sizeof(Word));

// N cells as one vector value, which the compiler keeps in a vector register
// where the machine has them; a comparison gives -1 in each true lane.
template <int N>
struct Vectors {
  typedef Word Lanes __attribute__((vector_size(N * sizeof(Word))));
  typedef std::int16_t Counts __attribute__((vector_size(N * sizeof(Word))));
  typedef std::uint8_t Chars __attribute__((vector_size(N)));
  typedef std::uint8_t Pairs __attribute__((vector_size(2 * N)));
};
template <int N>
using Lanes = typename Vectors<N>::Lanes;
template <int N>
using Counts = typename Vectors<N>::Counts;

Word AsWord(Cell cell) { return std::bit_cast<Word>(cell); }

// The sum of the lanes, each small and not negative (a lane counts at most
// one block a row, ten a row, 25 rows): the upper half of the lanes is
// added to the lower, down to one lane, in the vector registers.
template <int N, int Half, std::size_t... I>
int SumHalves(Counts<N> counts, std::index_sequence<I...> lanes) {
  counts += __builtin_shufflevector(counts, counts, (I < Half ? static_cast<int>(I + Half) : -1)...);
  if constexpr (Half == 1) {
    return counts[0];
  } else {
    return SumHalves<N, Half / 2>(counts, lanes);
  }
}
template <int N>
int SumLanes(Counts<N> counts) {
#if defined(__SSE2__)
  // Eight lanes packed to bytes and summed by one psadbw.
  if constexpr (N == 8) {
    const auto lanes = std::bit_cast<__m128i>(counts);
    return _mm_cvtsi128_si32(_mm_sad_epu8(_mm_packus_epi16(lanes, _mm_setzero_si128()), _mm_setzero_si128()));
  }
#endif
  return SumHalves<N, N / 2>(counts, std::make_index_sequence<N>());
}

// -1 in the lanes from lane first on, 0 below: N lanes of a row of N
// zeros then N ones, read from N - first.
template <int N>
Counts<N> LanesFrom(int first) {
  static constexpr auto kRow = [] {
    std::array<std::int16_t, 2 * N> row{};
    for (int i = N; i < 2 * N; ++i) row[i] = -1;
    return row;
  }();
  Counts<N> lanes;
  std::memcpy(&lanes, kRow.data() + N - first, sizeof lanes);
  return lanes;
}

// What cells are written with: the cell at offset i from the first one
// written, as a word, or the N from there.
struct FillCells {
  Word word;
  Word One(int) const { return word; }
  template <int N>
  Lanes<N> Block(int) const {
    return Lanes<N>{} + word;
  }
};

struct CopyCells {
  const Cell* from;
  Word One(int i) const { return AsWord(from[i]); }
  template <int N>
  Lanes<N> Block(int i) const {
    Lanes<N> lanes;
    std::memcpy(&lanes, from + i, sizeof lanes);
    return lanes;
  }
};

// Text bytes each paired with one attribute, in the order of a cell's bytes.
struct TextCells {
  const std::uint8_t* bytes;
  std::uint8_t attr;
  Word One(int i) const { return AsWord(Cell{bytes[i], attr}); }
  template <int N>
  Lanes<N> Block(int i) const {
    typename Vectors<N>::Chars chars;
    std::memcpy(&chars, bytes + i, sizeof chars);
    return Paired<N>(chars, std::make_index_sequence<2 * N>());
  }
  // Byte 2k of the result is character k, byte 2k+1 the attribute: one
  // interleave of the characters with a vector of the attribute.
  template <int N, std::size_t... I>
  Lanes<N> Paired(typename Vectors<N>::Chars chars, std::index_sequence<I...>) const {
    using Pairs = typename Vectors<N>::Pairs;
    const Pairs wide = __builtin_shufflevector(chars, chars, (I < N ? static_cast<int>(I) : -1)...);
    const Pairs pairs = __builtin_shufflevector(wide, Pairs{} + attr, (I % 2 ? 2 * N + I / 2 : I / 2)...);
    static_assert(offsetof(Cell, ch) == 0 && offsetof(Cell, attr) == 1);
    Lanes<N> lanes;
    std::memcpy(&lanes, &pairs, sizeof lanes);
    return lanes;
  }
};

// Writes rows of width >= N cells in blocks of N, a row's last block ending
// at its end. That block's cells are read before the row is written, as
// reading them back from the stores just made stalls the CPU (a store
// cannot be forwarded to a load that only partly overlaps it), and the
// cells it shares with the block before are left out of its compare; so
// each row compares width cells. Returns how many cells changed.
template <int N, typename Source>
[[gnu::always_inline]] inline int WriteBlocks(Cell* first, int width, int rows, const Source& source) {
  static_assert((N & (N - 1)) == 0);
  Counts<N> same{};
  const int last = width - N;
  const int shared = -last & (N - 1);  // cells of the last block the others write
  const Counts<N> counted = LanesFrom<N>(shared);
  const int end = rows * Screen::kColumns;
  for (int row = 0; row < end; row += Screen::kColumns) {
    const Lanes<N> last_next = source.template Block<N>(row + last);
    Lanes<N> last_now;
    std::memcpy(&last_now, first + row + last, sizeof last_now);
    for (int i = 0; i < last; i += N) {
      const Lanes<N> next = source.template Block<N>(row + i);
      Lanes<N> now;
      std::memcpy(&now, first + row + i, sizeof now);
      same -= now == next;
      std::memcpy(static_cast<void*>(first + row + i), &next, sizeof next);
    }
    same -= (last_now == last_next) & counted;
    std::memcpy(static_cast<void*>(first + row + last), &last_next, sizeof last_next);
  }
  return rows * width - SumLanes<N>(same);
}

// Up to eight text bytes as a word's low bytes in memory order, the rest 0,
// read in two loads that stay within the n.
std::uint64_t ShortText(const std::uint8_t* bytes, int n) {
  const auto two = [&](auto word) {
    decltype(word) high;
    std::memcpy(&word, bytes, sizeof word);
    std::memcpy(&high, bytes + n - sizeof high, sizeof high);
    return std::uint64_t{word} | std::uint64_t{high} << 8 * (n - static_cast<int>(sizeof high));
  };
  if (n >= 4) return two(std::uint32_t{});
  if (n >= 2) return two(std::uint16_t{});
  return bytes[0];
}

// A run of 1 to 8 cells as one block: the cells past the run, which lie
// within the screen, are written with what they hold. Returns how many
// cells changed.
[[gnu::always_inline]] inline int WriteShortRun(Cell* first, int n, std::uint64_t text, std::uint8_t attr) {
  Vectors<8>::Chars chars;
  std::memcpy(&chars, &text, sizeof chars);
  const Lanes<8> run = TextCells{nullptr, attr}.Paired<8>(chars, std::make_index_sequence<16>());
  Lanes<8> now;
  std::memcpy(&now, first, sizeof now);
  const auto kept = reinterpret_cast<Lanes<8>>(LanesFrom<8>(n));
  const Lanes<8> next = (run & ~kept) | (now & kept);
  std::memcpy(static_cast<void*>(first), &next, sizeof next);
  return SumLanes<8>(Counts<8>{} - (now != next));
}

// WriteCells for rectangles narrower than a block of eight, apart so that
// the wide writes keep to few registers.
template <typename Source>
[[gnu::noinline]] int WriteNarrow(Cell* first, int width, int rows, const Source& source) {
  if (width >= 4) return WriteBlocks<4>(first, width, rows, source);
  int changed = 0;
  for (int row = 0; row < rows * Screen::kColumns; row += Screen::kColumns) {
    for (int at = row; at < row + width; ++at) {
      const Word next = source.One(at);
      Word now;
      std::memcpy(&now, first + at, sizeof now);
      changed += now != next;
      std::memcpy(static_cast<void*>(first + at), &next, sizeof next);
    }
  }
  return changed;
}

// Writes the rectangle of width by rows cells whose top left is first from
// source and returns how many cells changed, with no branch per cell.
template <typename Source>
int WriteCells(Cell* first, int width, int rows, const Source& source) {
  if (width >= 8) return WriteBlocks<8>(first, width, rows, source);
  return WriteNarrow(first, width, rows, source);
}

}  // namespace

// The version grows by one for each changed cell, as Set would make it.
void Screen::SetRun(int col, int row, const std::uint8_t* bytes, int n, std::uint8_t attr) {
  // Most runs are short and start on the screen: one block, when its cells
  // lie within the screen.
  if (std::endian::native == std::endian::little && static_cast<unsigned>(col) < kColumns &&
      static_cast<unsigned>(row) < kRows && n > 0) {
    n = std::min(n, kColumns - col);
    const int at = row * kColumns + col;
    if (n <= 8 && at + 8 <= kColumns * kRows) {
      version_ += WriteShortRun(cells_.data() + at, n, ShortText(bytes, n), attr);
      return;
    }
  }
  SetLongRun(col, row, bytes, n, attr);
}

void Screen::SetRunWithin(int at, const std::uint8_t* bytes, int n, std::uint8_t attr) {
  std::uint64_t text;
  std::memcpy(&text, bytes, sizeof text);
  version_ += WriteShortRun(cells_.data() + at, n, text, attr);
}

void Screen::FillRowWithin(int at, int n, Cell cell) {
  version_ += WriteBlocks<8>(cells_.data() + at, n, 1, FillCells{AsWord(cell)});
}

void Screen::SetLongRun(int col, int row, const std::uint8_t* bytes, int n, std::uint8_t attr) {
  if (row < 0 || row >= kRows || n <= 0 || col >= kColumns) return;
  if (col < 0) {
    if (col + n <= 0) return;
    bytes -= col;
    n += col;
    col = 0;
  }
  n = std::min(n, kColumns - col);
  version_ += WriteCells(cells_.data() + row * kColumns + col, n, 1, TextCells{bytes, attr});
}

void Screen::Fill(Cell cell) { FillRect(0, 0, kColumns - 1, kRows - 1, cell); }

void Screen::FillRect(int left, int top, int right, int bottom, Cell cell) {
  // Most rectangles, windows' text areas, lie on the screen and are at
  // least a block wide.
  if (left >= 0 && right < kColumns && right - left >= 7 && top >= 0 && bottom < kRows &&
      top <= bottom) {
    // One row, as a window's clear of a one-row area, without the row loop.
    if (top == bottom) {
      version_ += WriteBlocks<8>(cells_.data() + top * kColumns + left, right - left + 1, 1,
                                 FillCells{AsWord(cell)});
      return;
    }
    version_ += WriteBlocks<8>(cells_.data() + top * kColumns + left, right - left + 1,
                               bottom - top + 1, FillCells{AsWord(cell)});
    return;
  }
  FillClipped(left, top, right, bottom, cell);
}

void Screen::FillClipped(int left, int top, int right, int bottom, Cell cell) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, kColumns - 1);
  bottom = std::min(bottom, kRows - 1);
  if (left > right || top > bottom) return;
  version_ += WriteCells(cells_.data() + top * kColumns + left, right - left + 1, bottom - top + 1,
                         FillCells{AsWord(cell)});
}

void Screen::ScrollUp(int left, int top, int right, int bottom, Cell blank) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, kColumns - 1);
  bottom = std::min(bottom, kRows - 1);
  if (left > right) return;
  if (top < bottom) {
    // Each row takes the one below before that one is written.
    Cell* first = cells_.data() + top * kColumns + left;
    version_ += WriteCells(first, right - left + 1, bottom - top, CopyCells{first + kColumns});
  }
  FillRect(left, bottom, right, bottom, blank);
}

void Screen::SetCursor(int x, int y, bool visible) {
  if (x == cursor_x_ && y == cursor_y_ && visible == cursor_visible_) return;
  cursor_x_ = x;
  cursor_y_ = y;
  cursor_visible_ = visible;
  ++version_;
}

void Screen::TeletypeNewLine() {
  if (cursor_y_ < kRows - 1) {
    SetCursor(cursor_x_, cursor_y_ + 1, cursor_visible_);
  } else {
    ScrollUp(0, 0, kColumns - 1, kRows - 1, Cell{' ', 7});
  }
}

void Screen::Teletype(std::string_view text, std::uint8_t attr) {
  for (char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    switch (byte) {
      case '\r':
        SetCursor(0, cursor_y_, cursor_visible_);
        break;
      case '\n':
        TeletypeNewLine();
        break;
      case '\b':
        if (cursor_x_ > 0) SetCursor(cursor_x_ - 1, cursor_y_, cursor_visible_);
        break;
      default:
        Set(cursor_x_, cursor_y_, Cell{byte, attr});
        if (cursor_x_ < kColumns - 1) {
          SetCursor(cursor_x_ + 1, cursor_y_, cursor_visible_);
        } else {
          SetCursor(0, cursor_y_, cursor_visible_);
          TeletypeNewLine();
        }
        break;
    }
  }
}

std::string Screen::RowUtf8(int row) const {
  std::string out;
  out.reserve(kColumns);
  for (int col = 0; col < kColumns; ++col) out += Cp437ToUtf8(At(col, row).ch);
  return out;
}

std::string Screen::DumpUtf8() const {
  std::string out;
  for (int row = 0; row < kRows; ++row) {
    out += RowUtf8(row);
    out += '\n';
  }
  return out;
}

}  // namespace sim
