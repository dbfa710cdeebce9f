/*
 * Checks the waveform readers from text to board. Dumps and frequency tables are given to the
 * parsers as strings, and the resulting list of changes, or the whole error message with its file
 * and line, is compared exactly. Further cases cover the limit on changes and the choice of files
 * by name and kind, for which a folder is made on disk. The last case skips the parsers and plays
 * a hand-written list on a simulated machine, reading the card between runs.
 */
#include "host/waveform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sim/io_card.h"
#include "sim/machine.h"

namespace host {
namespace {

using C = WaveformChange;
constexpr sim::Nanos kUs = sim::kMicrosecond;

// A refused dump fails the test here with the parser's message, then yields an empty waveform, so
// the caller's comparison can still run without reading an empty optional.
Waveform Vcd(const std::string& text) {
  std::string error;
  std::optional<Waveform> w = ParseVcd(text, "w.vcd", &error);
  EXPECT_TRUE(w) << error;
  return w.value_or(Waveform{});
}

TEST(Vcd, OneWireIsTheCountersInputAsFrequenciesBetweenRisingEdges) {
  const Waveform w = Vcd(R"($date today $end
$timescale 10 us $end
$scope module tb $end
$var wire 1 ! clk $end
$upscope $end
$enddefinitions $end
$dumpvars
0!
$end
#0
1!
#5
0!
#10
1!
#15
0!
#30
1!
#31
x!
)");
  // A tick is 10 us, so the rising edges at #0, #10 and #30 fall at 0, 100 and 300 us. The gaps of
  // 100 and 200 us give 10000 and 5000 Hz, each set at the edge that opens its gap. No edge
  // follows the last one, so the signal drops to 0 Hz there; the falls and the x at #31 add
  // nothing.
  EXPECT_EQ(w, (Waveform{{0, C::kSignal, 0, 0},
                         {0, C::kSignal, 0, 10000},
                         {100 * kUs, C::kSignal, 0, 5000},
                         {300 * kUs, C::kSignal, 0, 0}}));
}

TEST(Vcd, NamedWiresDriveTheButtonAndTheSwitchesAndOthersArePassedOver) {
  // As --vcd writes the card: buses and LEDs beside the inputs.
  const Waveform w = Vcd(R"($timescale 1ns $end
$scope module card $end
$var wire 8 a led_port $end
$var wire 1 c button $end
$var wire 1 g led0 $end
$scope module switches $end
$var wire 1 o sw0 $end
$var wire 1 v switch7 $end
$upscope $end
$upscope $end
$enddefinitions $end
#0
$dumpvars
b11111111 a
0c
1g
0o
0v
$end
#1000
1c
1o
#1001
0c
#2000
1c
1v
1v
0g
)");
  // Switches are listed with their starting values at 0, the button only when it rises: its fall
  // at 1001 leaves no entry. The second 1v at 2000 repeats a value already held and adds no change
  // either.
  EXPECT_EQ(w, (Waveform{{0, C::kSwitch, 0, 0},
                         {0, C::kSwitch, 7, 0},
                         {1000, C::kButton, 0, 0},
                         {1000, C::kSwitch, 0, 1},
                         {2000, C::kButton, 0, 0},
                         {2000, C::kSwitch, 7, 1}}));
}

struct Bad {
  const char* name;
  // A std::string and not a char pointer, because some cases hold a zero byte; they pass their
  // length explicitly, as construction from a literal alone would stop at that byte.
  std::string text;
  const char* error;
};

TEST(Vcd, BadFilesSayWhereAndWhat) {
  const std::string head = "$timescale 1 ns $end\n$var wire 1 ! signal $end\n$enddefinitions $end\n";
  // The numeric cases sit just past or well past a bound. At 1 ns a tick, 1000h is
  // 3600000000000000 ticks, and past_1000h is one more. In too_fast the rises at 0 and 50 ns would
  // mean 20 MHz.
  const Bad cases[] = {
      {"no_definitions", "$timescale 1 ns $end\n", "w.vcd:1: no $enddefinitions: not a value change dump"},
      {"timescale", "$timescale 3 ns $end\n$enddefinitions $end\n",
       "w.vcd:1: $timescale \"3 ns\": expected 1, 10 or 100 and a unit s, ms, us, ns, ps or fs"},
      {"no_end", "$timescale 1 ns\n$var wire 1 ! a\n", "w.vcd:1: \"$timescale\" has no $end"},
      {"short_var", "$var wire 1 ! $end\n$enddefinitions $end\n",
       "w.vcd:1: $var \"wire 1 !\": expected a type, a width, an id and a name"},
      {"nothing_driven", "$var wire 1 ! a $end\n$var wire 1 \" b $end\n$enddefinitions $end\n",
       "w.vcd:3: no wire drives the card: name one-bit wires signal, button, or sw0 to sw7"},
      {"twice", "$var wire 1 ! sw1 $end\n$var wire 1 \" switch1 $end\n$enddefinitions $end\n",
       "w.vcd:3: the wires \"sw1\" and \"switch1\" drive the same input"},
      {"stray", "hello\n$enddefinitions $end\n", "w.vcd:1: \"hello\" before $enddefinitions"},
      {"back_in_time", "#10\n1!\n#5\n", "w.vcd:6: \"#5\" goes back in time"},
      {"bad_time", "#1e3\n", "w.vcd:4: \"#1e3\" is not a time"},
      {"past_1000h", "#3600000000000001\n", "w.vcd:4: \"#3600000000000001\" is past 1000h"},
      {"unknown_id", "1?\n", "w.vcd:4: \"1?\": no $var declares the id \"?\""},
      {"not_a_change", "#0\n2!\n", "w.vcd:5: \"2!\" is not a time or a value change"},
      {"too_fast", "#0\n1!\n#20\n0!\n#50\n1!\n", "w.vcd:9: rising edges 50 ns apart: faster than the card's 10 MHz"},
      {"nul", std::string("$comment \0 $end\n", 16), "w.vcd:4: a control byte 0x00, which a value change dump cannot hold"},
      {"nul_alone", std::string("#0\n\0", 4), "w.vcd:5: a control byte 0x00, which a value change dump cannot hold"},
      {"escape", "#0\n1!\x1B[2J\n", "w.vcd:5: a control byte 0x1B, which a value change dump cannot hold"},
      {"long_line", "$comment " + std::string(WaveformLimits{}.line_bytes, 'x') + " $end\n",
       "w.vcd:4: a line longer than 65536 bytes"},
  };
  for (const Bad& c : cases) {
    // A text with its own $enddefinitions is parsed alone. The two cases named here lack one on
    // purpose, and the head would supply it and hide the error they expect.
    const bool whole = c.text.find("$enddefinitions") != std::string::npos ||
                       std::string(c.name) == "no_definitions" || std::string(c.name) == "no_end";
    std::string error;
    EXPECT_FALSE(ParseVcd(whole ? c.text : head + c.text, "w.vcd", &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(Csv, TimesAndFrequenciesWithOrWithoutUnits) {
  std::string error;
  const std::optional<Waveform> w = ParseFrequencyCsv(
      "time,frequency\n# a comment\n0, 100kHz\n0.5,2500\n\n1.5s,0\r\n90min , 10000kHz\n", "f.csv", &error);
  ASSERT_TRUE(w) << error;
  // Bare numbers are seconds and Hz, so 0.5 becomes 500 ms. The header, the # line, the blank
  // line, the carriage return and the spaces around fields leave no trace, and 10000kHz is exactly
  // the 10 MHz still accepted.
  EXPECT_EQ(*w, (Waveform{{0, C::kSignal, 0, 100000},
                          {500 * sim::kMillisecond, C::kSignal, 0, 2500},
                          {1500 * sim::kMillisecond, C::kSignal, 0, 0},
                          {5400 * sim::kSecond, C::kSignal, 0, 10000000}}));
  // Nothing is put before these texts, so line numbers count from their own first line. The
  // escaped case expects control bytes spelled out in the message, not passed on raw.
  const Bad cases[] = {
      {"columns", "0,1,2\n", "f.csv:1: \"0,1,2\": expected time,frequency"},
      {"time", "0,1\nsoon,1\n", "f.csv:2: \"soon\" is not a time: seconds, or a duration such as 250ms, up to 1000h"},
      {"negative", "-1,1\n", "f.csv:1: \"-1\" is not a time: seconds, or a duration such as 250ms, up to 1000h"},
      {"frequency", "0,fast\n", "f.csv:1: \"fast\" is not a frequency: Hz, or such as 100kHz, up to 10 MHz"},
      {"too_fast", "0,20000000\n", "f.csv:1: \"20000000\" is not a frequency: Hz, or such as 100kHz, up to 10 MHz"},
      {"back", "2s,1\n1s,1\n", "f.csv:2: \"1s\" goes back in time"},
      {"header_only", "time,frequency\n", "f.csv:1: no time,frequency lines"},
      {"long_line", "0," + std::string(WaveformLimits{}.line_bytes, '1') + "\n", "f.csv:1: a line longer than 65536 bytes"},
      {"escaped", "\x1B]0;owned\a,1\n",
       "f.csv:1: \"\\e]0;owned\\x07\" is not a time: seconds, or a duration such as 250ms, up to 1000h"},
  };
  for (const Bad& c : cases) {
    EXPECT_FALSE(ParseFrequencyCsv(c.text, "f.csv", &error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

TEST(Waveform, HoldsAtMostItsLimitOfChanges) {
  // The second number is the limit on changes; both texts below hold exactly three, which must
  // still be accepted.
  const WaveformLimits limits{100, 3};
  const std::string csv = "0,1\n1,2\n2,3\n";
  // Two switch changes and a rising edge; a falling edge is none.
  const std::string vcd = "$var wire 1 ! sw0 $end\n$var wire 1 \" signal $end\n$enddefinitions $end\n"
                          "1!\n#1000\n1\"\n#2000\n0!\n";
  std::string error;
  EXPECT_TRUE(ParseFrequencyCsv(csv, "f.csv", &error, limits)) << error;
  EXPECT_TRUE(ParseVcd(vcd, "w.vcd", &error, limits)) << error;
  EXPECT_FALSE(ParseFrequencyCsv(csv + "3,4\n", "f.csv", &error, limits));
  EXPECT_EQ(error, "f.csv:4: more than 3 changes");
  EXPECT_FALSE(ParseVcd(vcd + "0\"\n1\"\n", "w.vcd", &error, limits));
  EXPECT_EQ(error, "w.vcd:10: more than 3 changes");
}

TEST(WaveformFile, OnlyRegularVcdOrCsvFiles) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("waveform-test-" + std::to_string(::getpid()));
  // Makes the parent as well. The folder's name ends in .vcd so that it passes the check of the
  // extension and is refused for being a folder.
  std::filesystem::create_directories(dir / "folder.vcd");
  std::ofstream(dir / "w.csv") << "0,1kHz\n";
  std::string error;
  EXPECT_TRUE(ReadWaveform((dir / "w.csv").string(), &error)) << error;
  // No such file was made: the extension is refused before a missing file is reported.
  EXPECT_FALSE(ReadWaveform((dir / "w.txt").string(), &error));
  EXPECT_EQ(error, (dir / "w.txt").string() + ": expected a .vcd or a .csv file");
  EXPECT_FALSE(ReadWaveform((dir / "folder.vcd").string(), &error));
  EXPECT_EQ(error, (dir / "folder.vcd").string() + ": is a folder, not a file");
  EXPECT_FALSE(ReadWaveform((dir / "\x1B[2J.txt").string(), &error));
  EXPECT_EQ(error, (dir / "\\e[2J.txt").string() + ": expected a .vcd or a .csv file");
  EXPECT_FALSE(ReadWaveform((dir / "none.vcd").string(), &error));
  EXPECT_EQ(error, (dir / "none.vcd").string() + ": cannot be read: No such file or directory");
  std::filesystem::remove_all(dir);
}

// Played on a board, the changes reach the card at their times.
TEST(WaveformPlay, ChangesReachTheCardFromTheStart) {
  sim::Machine machine;
  // Times in the list count from the start given last, so with 5 us the changes fall due at 5, 15
  // and 25 us.
  PlayWaveform({{0, C::kSignal, 0, 250000}, {10 * kUs, C::kSwitch, 3, 1}, {20 * kUs, C::kSignal, 0, 0}},
               machine, 5 * kUs);
  machine.RunUntil(14 * kUs);
  EXPECT_EQ(machine.Card().SignalHz(), 250000u);
  EXPECT_EQ(machine.Card().Switches(), 0);
  // Running until 15 us includes what is due at that very instant; one microsecond earlier the
  // switches still read 0. Switch 3 is bit 3 of the mask, hence 0x08.
  machine.RunUntil(15 * kUs);
  EXPECT_EQ(machine.Card().Switches(), 0x08);
  machine.RunUntil(25 * kUs);
  EXPECT_EQ(machine.Card().SignalHz(), 0u);
}

}  // namespace
}  // namespace host
