/*
 * Runs window calls inside a simulated machine and checks the cells, attributes and cursor they
 * leave behind. Each case passes its work to Run as a task, then reads the machine's screen and
 * finds the window again by its title, so the title links the two sides. The tables drive
 * single-byte output and line editing, and the separate tests cover formatted output, frame
 * drawing, screen clearing, fatal errors, the write probe and the hardware cursor. Tests that read
 * input start the task first and feed it keys with Type, so anything they compare from before the
 * typing has to be captured in between.
 */
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "pc_fixture.h"
#include "sim/window_probe.h"

namespace pc_test {
namespace {

using namespace std::string_view_literals;

// The window every case draws in: text area columns 12 to 21 (10 wide) and
// rows 6 to 8 (3 high).
constexpr int kLeft = 10, kTop = 5, kRight = 23, kBottom = 9, kAttr = 0x1E;

// The title must stay " T: " because the tests look the window up by it. The 100 is the buffer
// size that bounds WindowPrintf output.
WindowHandle OpenTestWindow() {
  return WindowOpen(kLeft, kTop, kRight, kBottom, 100, kAttr, " T: ");
}

// Goes by the view's length, not by a terminator, so a zero byte inside the text is written like
// the others.
void Put(WindowHandle w, std::string_view bytes) {
  for (char c : bytes) WindowPutChar(w, c);
}

// The expected rows are given without trailing blanks, and x and y count from the top left cell of
// the text area, not of the screen.
struct PutCase {
  const char* name;
  std::function<void(WindowHandle)> write;
  std::vector<std::string> lines;
  int x, y;
};

class WindowOutput : public PcTest, public ::testing::WithParamInterface<PutCase> {};

TEST_P(WindowOutput, AreaAndCursor) {
  const PutCase& c = GetParam();
  Run([&c] {
    WindowHandle w = OpenTestWindow();
    c.write(w);
  });
  // A fatal error would leave the writes half done, so the test stops with its message instead of
  // comparing a partial screen.
  ASSERT_FALSE(machine.Ended()) << machine.FatalMessage();
  EXPECT_EQ(Lines(" T: "), c.lines);
  const TextWindow* w = machine.Windows().Find(" T: ");
  EXPECT_EQ(w->x, c.x);
  EXPECT_EQ(w->y, c.y);
  for (int row = 6; row <= 8; ++row) {
    // Columns 11 and 22 are the blank margins between the border and the text area; they must keep
    // the attribute too, even after a clear or a scroll.
    for (int col = 11; col <= 22; ++col) EXPECT_EQ(machine.Screen().At(col, row).attr, kAttr);
  }
}

// The returned function keeps a view and not a copy, so the bytes must outlive the table; string
// literals do. A plain literal would be cut at its first zero byte, which is why a case containing
// one needs the sv suffix.
auto Bytes(std::string_view s) {
  return [s](WindowHandle w) { Put(w, s); };
}

// Wrapping happens as soon as the last column is filled, not at the next byte. In
// WrapOnLastRowScrolls the digits fill row 2, the cursor wraps at once, and the scroll leaves them
// on row 1 with the cursor at 0, 2. In TabFromAStopGoesToTheNext the tab at column 8 aims for 16,
// past the 10 columns, so Z starts row 1.
const PutCase kPutCases[] = {
    {"Plain", Bytes("abc"), {"abc", "", ""}, 3, 0},
    {"BackspaceBlanksTheCellBefore", Bytes("abc\b\bX"), {"aX", "", ""}, 2, 0},
    {"BackspaceStopsAtColumnZero", Bytes("\b\bA"), {"A", "", ""}, 1, 0},
    {"TabToNextMultipleOfEight", Bytes("a\tb"), {"a       b", "", ""}, 9, 0},
    {"TabFromAStopGoesToTheNext", Bytes("12345678\tZ"), {"12345678", "Z", ""}, 1, 1},
    {"LineFeedGoesToColumnZero", Bytes("ab\ncd"), {"ab", "cd", ""}, 2, 1},
    {"CarriageReturn", Bytes("abc\rX"), {"Xbc", "", ""}, 1, 0},
    {"FormFeedClearsAndHomes", Bytes("abc\ndef\fgh"), {"gh", "", ""}, 2, 0},
    {"WrapAfterLastColumn", Bytes("0123456789AB"), {"0123456789", "AB", ""}, 2, 1},
    {"FullRowLeavesCursorOnNextRow", Bytes("0123456789"), {"0123456789", "", ""}, 0, 1},
    {"LineFeedOnLastRowScrolls", Bytes("1\n2\n3\n4"), {"2", "3", "4"}, 1, 2},
    {"WrapOnLastRowScrolls", Bytes("\n\n0123456789"), {"", "0123456789", ""}, 0, 2},
    {"OtherControlBytesShowAsGlyphs", Bytes("\x01\x00\x1b\x7f\x07\xdb"sv),
     {"☺ ←⌂•█", "", ""}, 6, 0},
    {"GotoInsideTheArea",
     [](WindowHandle w) {
       Put(w, "abc");
       WindowGotoXY(w, 5, 1);
       Put(w, "X");
     },
     {"abc", "     X", ""}, 6, 1},
    {"GotoOutsideTheAreaIgnored",
     [](WindowHandle w) {
       Put(w, "ab");
       // Each of the four calls is one step outside the valid columns 0 to 9 or rows 0 to 2. The c
       // then landing at column 2 shows that none of them moved the cursor.
       WindowGotoXY(w, 10, 0);
       WindowGotoXY(w, -1, 0);
       WindowGotoXY(w, 0, 3);
       WindowGotoXY(w, 0, -1);
       Put(w, "c");
     },
     {"abc", "", ""}, 3, 0},
    {"GotoLastCellThenWrapScrolls",
     [](WindowHandle w) {
       WindowGotoXY(w, 9, 2);
       Put(w, "Z");
     },
     {"", "         Z", ""}, 0, 2},
    {"PrintfFormats", [](WindowHandle w) { WindowPrintf(w, "%d kHz\n", 42); },
     {"42 kHz", "", ""}, 0, 1},
    {"PrintfArgumentsAreNotFormats", [](WindowHandle w) { WindowPrintf(w, "%s", "5%d"); },
     {"5%d", "", ""}, 3, 0},
    {"PrintfCarriageReturnInAnArgument", [](WindowHandle w) { WindowPrintf(w, "%s", "ab\rX"); },
     {"Xb", "", ""}, 1, 0},
    {"PrintfCarriageReturnInTheFormat", [](WindowHandle w) { WindowPrintf(w, "ab\rX"); },
     {"Xb", "", ""}, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, WindowOutput, ::testing::ValuesIn(kPutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// WindowPrintf puts plain text on the screen in runs: the same cells, the
// same cursor and the same screen changes as byte by byte, with the text
// as an argument or as the format itself, in windows whose areas lie on the
// screen, reach its last row or hang off its left edge, and with buffers
// of room to spare or just enough.
TEST_F(PcTest, PrintfShowsWhatPutCharShows) {
  // Comparing the change count as well as the cells catches output that looks the same but touches
  // the screen a different number of times.
  struct Seen {
    std::vector<std::string> lines;
    int x, y;
    std::uint64_t changes;
    bool operator==(const Seen&) const = default;
  };
  const char* texts[] = {"abc", "0123456789", "0123456789AB", "ab\ncd\r\tX\bY",
                         "first line that wraps twice\nand scrolls\fafter a clear",
                         "\n\n0123456789xyz", "12345678\tZ and 30 more letters, on",
                         // Short of the row's end, and bytes below 14 that only show.
                         "012345678", "0123456\x0b", "ab\x01\x0b", "abcdefgh\n", "a\tb",
                         // Short of the row's end with a carriage return: a tail, a whole
                         // word and a first byte.
                         "ab\rX", "abcdefg\rX", "\rXY"};
  struct Frame {
    int left, top, right, bottom;
  };
  // The text area runs from left + 2 to right - 2 and from top + 1 to bottom - 1, so the last
  // frame covers columns -1 to 10 of row 3.
  const Frame frames[] = {{kLeft, kTop, kRight, kBottom},
                          {42, 21, 74, 23},    // one row
                          {60, 23, 79, 25},    // its area the screen's last row
                          {-3, 2, 12, 4}};     // its area off the left edge
  constexpr int kWays = 3;  // PutChar, "%s", the text as the format
  constexpr bool kJustEnough[] = {false, true};
  std::vector<Seen> seen[kWays];
  Run([&] {
    for (const Frame& f : frames) {
      for (const char* text : texts) {
        for (int way = 0; way < kWays; ++way) {
          // Frame 2 written in way 1 gets the title " 21 ". Windows that share a title also share
          // their position.
          const char title[] = {' ', static_cast<char>('0' + (&f - frames)), static_cast<char>('0' + way),
                                ' ', '\0'};
          for (bool just_enough : kJustEnough) {
            // The extra byte is for the terminator: "abc" needs a buffer of 4.
            const int buffer = just_enough ? static_cast<int>(std::strlen(text)) + 1 : 100;
            WindowHandle w = WindowOpen(f.left, f.top, f.right, f.bottom, buffer, kAttr, title);
            // Taken after the window is open, so that drawing the frame does not count as a change
            // made by the text.
            const std::uint64_t before = machine.Screen().Version();
            if (way == 1) {
              WindowPrintf(w, "%s", text);
            } else if (way == 2) {
              // None of the texts holds a percent sign, so using one as the format reads no
              // arguments.
              WindowPrintf(w, text);
            } else {
              Put(w, text);
            }
            seen[way].push_back({Lines(title), w->x, w->y, machine.Screen().Version() - before});
          }
        }
      }
    }
  });
  ASSERT_FALSE(machine.Ended()) << machine.FatalMessage();
  const std::size_t buffers = std::size(kJustEnough);
  const std::size_t cases = std::size(frames) * std::size(texts) * buffers;
  for (int way = 1; way < kWays; ++way) {
    ASSERT_EQ(seen[way].size(), cases);
    for (std::size_t i = 0; i < cases; ++i) {
      // Undoes the loop order of frame, then text, then buffer. With 15 texts, i = 33 gives 33 / 2
      // = 16, which is text 1 of frame 1, and 33 % 2 = 1, the buffer that is just enough.
      const char* text = texts[i / buffers % std::size(texts)];
      EXPECT_TRUE(seen[way][i] == seen[0][i])
          << "way " << way << " frame " << i / buffers / std::size(texts) << " buffer " << i % buffers << ": " << text;
      // Without this, ways that all drew nothing would compare equal and pass.
      EXPECT_GT(seen[way][i].changes, 0u) << text;
    }
  }
}

TEST_F(PcTest, WindowOpenDrawsFrameTitleAndClearsInside) {
  // Fills the screen with a visible mark, so that a cell drawn outside the frame or left uncleared
  // inside it shows up.
  for (int row = 0; row < sim::Screen::kRows; ++row) {
    for (int col = 0; col < sim::Screen::kColumns; ++col) {
      machine.Screen().Set(col, row, {'#', 7});
    }
  }
  Run([] {
    OpenTestWindow();
    // Only four cells lie between the corners at columns 30 and 35, so just " Too" of the title
    // fits.
    WindowOpen(30, 0, 35, 2, 10, 0x70, " Too long: ");
  });
  const sim::Screen& s = machine.Screen();
  EXPECT_EQ(Glyphs(4, 9, 24), "################");
  EXPECT_EQ(Glyphs(5, 9, 24), "#┌ T: ────────┐#");
  for (int row = 6; row <= 8; ++row) EXPECT_EQ(Glyphs(row, 9, 24), "#│            │#");
  EXPECT_EQ(Glyphs(9, 9, 24), "#└────────────┘#");
  EXPECT_EQ(Glyphs(10, 9, 24), "################");
  for (int col = kLeft; col <= kRight; ++col) {
    EXPECT_EQ(s.At(col, kTop).attr, kAttr);
    EXPECT_EQ(s.At(col, kBottom).attr, kAttr);
  }
  EXPECT_EQ(s.At(kLeft, kTop).ch, 0xDA);
  EXPECT_EQ(s.At(kRight, kTop).ch, 0xBF);
  EXPECT_EQ(s.At(kLeft, kBottom).ch, 0xC0);
  EXPECT_EQ(s.At(kRight, kBottom).ch, 0xD9);
  EXPECT_EQ(s.At(kLeft + 5, kTop).ch, 0xC4);
  EXPECT_EQ(s.At(kLeft, kTop + 1).ch, 0xB3);
  // A title too long for the border stops short of the corner.
  EXPECT_EQ(Glyphs(0, 29, 36), "#┌ Too┐#");
  EXPECT_EQ(s.At(31, 1).attr, 0x70);
}

TEST_F(PcTest, ClearScreenBlanksInTheAttributeAndHomesTheCursor) {
  // Moves the cursor away from the origin first, otherwise the homing could not be seen.
  machine.Screen().SetCursor(40, 12, false);
  Run([] {
    Put(OpenTestWindow(), "abc");
    ClearScreen(0x17);
  });
  for (int row = 0; row < sim::Screen::kRows; ++row) {
    EXPECT_EQ(machine.Screen().RowUtf8(row), std::string(80, ' '));
    EXPECT_EQ(machine.Screen().At(79, row).attr, 0x17);
  }
  EXPECT_EQ(machine.Screen().CursorX(), 0);
  EXPECT_EQ(machine.Screen().CursorY(), 0);
}

// Four characters and the terminator take exactly the 5 bytes of the buffer.
TEST_F(PcTest, PrintfThatFillsTheBufferExactlyIsShown) {
  Run([] {
    WindowHandle w = WindowOpen(kLeft, kTop, kRight, kBottom, 5, kAttr, " T: ");
    WindowPrintf(w, "%s", "abcd");
  });
  EXPECT_FALSE(machine.Ended());
  EXPECT_EQ(Lines(" T: ")[0], "abcd");
}

// Five characters and the terminator need 6 bytes. The row must stay empty: no part of the
// overlong text is shown, and the task does not go on to the second call.
TEST_F(PcTest, PrintfLongerThanTheBufferIsFatal) {
  Run([] {
    WindowHandle w = WindowOpen(kLeft, kTop, kRight, kBottom, 5, kAttr, " T: ");
    WindowPrintf(w, "%s", "abcde");
    WindowPrintf(w, "not reached");
  });
  ExpectFatal("TextWindows: Window buffer too small");
  EXPECT_EQ(Lines(" T: ")[0], "");
}

TEST_F(PcTest, HandleOfAnotherMachineIsFatal) {
  sim::Machine other;
  WindowHandle foreign = other.Windows().Open(0, 0, 10, 4, 10, 7, "x");
  Run([foreign] { WindowPutChar(foreign, 'a'); });
  ExpectFatal("TextWindows: Invalid window handle");
  EXPECT_TRUE(machine.Windows().All().empty());
}

TEST_F(PcTest, GetsWithoutInputRoutineIsFatal) {
  Run([] {
    char buffer[4];
    WindowGets(OpenTestWindow(), buffer, sizeof buffer);
  });
  ExpectFatal("TextWindows: No input routine defined");
}

// WindowGets line editing: the task reads lines of at most n-1 characters
// from the keyboard into a buffer prefilled with 'Q'.
struct GetsCase {
  const char* name;
  // Passed to WindowGets as the buffer size, terminator included, so 2 leaves room for one
  // character. The reader's buffer has 32 bytes, which bounds it.
  int n;
  std::string_view keys;
  std::string line;
  std::string shown;  // first row of the window afterwards
  int y;              // the cursor's row afterwards, at column 0
};

// The task loops forever and fills lines_ and after_, which the test body reads once Type has
// delivered the keys. Each Enter completes one entry, and the reader then waits in the next
// WindowGets.
class WindowGetsTest : public PcTest, public ::testing::WithParamInterface<GetsCase> {
 protected:
  void StartReader(int n) {
    n_ = n;
    Run([this] {
      KeyboardInit();
      SetInputRoutine(KeyboardGetKey);
      WindowHandle w = OpenTestWindow();
      for (;;) {
        char buffer[32];
        std::memset(buffer, 'Q', sizeof buffer);
        const char* result = WindowGets(w, buffer, n_);
        EXPECT_EQ(result, buffer);
        lines_.emplace_back(buffer);
        // Nothing is written past the terminator.
        after_.push_back(buffer[lines_.back().size() + 1]);
      }
    });
  }
  int n_ = 0;
  std::vector<std::string> lines_;
  std::vector<char> after_;
};

TEST_P(WindowGetsTest, LineEditing) {
  const GetsCase& c = GetParam();
  StartReader(c.n);
  Type(c.keys);
  ASSERT_EQ(lines_.size(), 1u) << machine.FatalMessage();
  EXPECT_EQ(lines_[0], c.line);
  EXPECT_EQ(after_[0], 'Q');
  EXPECT_EQ(Lines(" T: ")[0], c.shown);
  const TextWindow* w = machine.Windows().Find(" T: ");
  EXPECT_EQ(w->x, 0);
  EXPECT_EQ(w->y, c.y);
}

// In ZeroAndTheNextCodeIgnored the second zero swallows the first Enter, so only the last one ends
// the line. In TwoBackspaceThenAnother x is dropped because the line is full, the backspace
// removes v, and n takes its place. In BackspaceAcrossAWrap the cursor returns to column 9 of row
// 0, Z wraps it again, and Enter moves it to row 2.
const GetsCase kGetsCases[] = {
    {"Plain", 10, "ab\r", "ab", "ab", 1},
    {"BackspaceDropsTheLastStored", 10, "abc\b\bd\r", "ad", "ad", 1},
    {"BackspaceOnEmptyLineDoesNothing", 10, "\b\bx\r", "x", "x", 1},
    {"ZeroAndTheNextCodeIgnored", 10, "a\0Hb\0\r\r"sv, "ab", "ab", 1},
    {"OneStoresNothing", 1, "ab\r", "", "", 1},
    {"TwoKeepsTheFirstOfTwo", 2, "vx\r", "v", "v", 1},
    {"TwoBackspaceThenAnother", 2, "vx\bn\r", "n", "n", 1},
    {"BackspaceAcrossAWrap", 20, "0123456789\bZ\r", "012345678Z", "012345678Z", 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, WindowGetsTest, ::testing::ValuesIn(kGetsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowGetsTest, ScanKeysAreSkippedAndLinesFollowOneAnother) {
  StartReader(2);
  // 0x48 is also the letter H; taken as a character it would fill the single place and keep v out.
  machine.Keyboard().TypeScan(0x48);
  Type("v\r\r");
  EXPECT_EQ(lines_, (std::vector<std::string>{"v", ""}));
  EXPECT_EQ(Lines(" T: "), (std::vector<std::string>{"v", "", ""}));
}

TEST_F(PcTest, BackspaceAfterAWrapInAOneRowWindowStaysInside) {
  // Static, so that the task's function can store the result without a capture.
  static std::string line;
  Run([] {
    KeyboardInit();
    SetInputRoutine(KeyboardGetKey);
    WindowHandle w = WindowOpen(kLeft, kTop, kRight, kTop + 2, 100, kAttr, " R: ");
    char buffer[32];
    line = WindowGets(w, buffer, sizeof buffer);
  });
  // The borders are read before any typing, as the reference for showing that the backspaces never
  // write over them.
  const std::string top = Glyphs(kTop, kLeft, kRight);
  const std::string bottom = Glyphs(kTop + 2, kLeft, kRight);
  // The echo of the tenth key scrolls the one row away.
  Type("0123456789\b\bZ\r");
  EXPECT_EQ(line, "01234567Z");
  EXPECT_EQ(Glyphs(kTop, kLeft, kRight), top);
  EXPECT_EQ(Glyphs(kTop + 2, kLeft, kRight), bottom);
  const TextWindow* w = machine.Windows().Find(" R: ");
  EXPECT_EQ(w->y, 0);
  EXPECT_GE(w->x, 0);
}

// The probe keeps what was written, not what shows: the echo and the line
// editing included, and the backspace that undoes a wrap as well.
TEST_F(WindowGetsTest, ProbeKeepsEveryByteWrittenWhateverShows) {
  // Attached before the reader starts, so that it sees the window's output from the first byte.
  sim::WindowProbe probe(machine.Windows());
  StartReader(20);
  const TextWindow* w = machine.Windows().Find(" T: ");
  Type("0123456789\bZ\r");
  EXPECT_EQ(probe.Written(w), "0123456789\bZ\n");
  const std::size_t mark = probe.Length(w);
  Type("a\b\b\r");
  // The second backspace finds the line empty and echoes nothing, and Enter is recorded as a line
  // feed.
  EXPECT_EQ(probe.Written(w, mark), "a\b\n");
  EXPECT_FALSE(probe.Truncated(w));
}

TEST_F(PcTest, GetsShowsTheHardwareCursorOnlyWhileItWaits) {
  Run([] {
    KeyboardInit();
    SetInputRoutine(KeyboardGetKey);
    WindowHandle w = OpenTestWindow();
    Put(w, "> ");
    char buffer[8];
    WindowGets(w, buffer, sizeof buffer);
  });
  const sim::Screen& s = machine.Screen();
  EXPECT_TRUE(s.CursorVisible());
  // The text area starts at column 12, and the prompt takes two cells; the two typed letters then
  // move the cursor to 16.
  EXPECT_EQ(s.CursorX(), 14);
  EXPECT_EQ(s.CursorY(), 6);
  Type("ab");
  EXPECT_TRUE(s.CursorVisible());
  EXPECT_EQ(s.CursorX(), 16);
  Type("\r");
  EXPECT_FALSE(s.CursorVisible());
}

}  // namespace
}  // namespace pc_test
