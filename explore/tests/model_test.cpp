#include "model.h"

#include <gmock/gmock.h>

#include <functional>
#include <sstream>

#include "explore/explore.h"
#include "platform/runtime.h"
#include "scenario_fixture.h"

namespace {

using ::testing::HasSubstr;
using scenario::Action;
using scenario::BoardView;
using scenario::ProgramModel;
namespace step = scenario::step;

constexpr sim::Nanos kMs = sim::kMillisecond;

Action Type(const std::string& text, bool burst = false) { return step::Type{text, burst}; }
Action Wait(sim::Nanos t) { return step::Wait{t, false}; }
Action Press() { return step::PressButton{}; }

// A model of one program, fed steps; every step's board is the model's own
// prediction, which must agree with itself.
struct Fed {
  explicit Fed(ProgramModel::Program p) : model(p, 0x05, 250000, std::nullopt) {}
  void Do(const std::vector<Action>& actions) {
    for (const Action& a : actions) {
      now += std::holds_alternative<step::Wait>(a) ? std::get<step::Wait>(a).duration : 0;
      model.Take(a, now);
      const BoardView same = model.Predicted();
      EXPECT_EQ(model.Compare(same, now), std::nullopt);
    }
  }
  int Window(const std::string& title) const {
    for (std::size_t k = 0; k < model.Windows().size(); ++k) {
      if (model.Windows()[k].Title() == title) return static_cast<int>(k);
    }
    return -1;
  }
  ProgramModel model;
  sim::Nanos now = 0;
};

// A board row as wide as its window.
std::string Row(const scenario::ModelWindow& w, const std::string& text) {
  std::string row = text;
  row.resize(static_cast<std::size_t>(w.Width()), ' ');
  return row;
}

struct WrongBoard {
  const char* name;
  ProgramModel::Program program;
  std::vector<Action> steps;
  // Makes the prediction of the last step wrong as a faulty board would.
  std::function<void(Fed&, BoardView&, std::vector<std::string>& log)> wrong;
  const char* reported;
};

constexpr auto kFull = ProgramModel::Program::kBoardctl;
constexpr auto kFour = ProgramModel::Program::kBoardctl4;

// Each command of each program, and what a board that gets it wrong shows.
const std::vector<WrongBoard>& WrongBoards() {
  static const std::vector<WrongBoard> cases = {
      {"led toggled, LED dark", kFull, {Type("l\r"), Type("3\r")},
       [](Fed&, BoardView& b, auto&) { b.lit = 0; }, "expected LEDs 00010000 (the model), found 00000000"},
      {"led wrong bit", kFull, {Type("l\r"), Type("3\r")},
       [](Fed& f, BoardView& b, auto&) {
         b.lit = 0x10;
         b.windows[f.Window(" LEDs: ")][0] = Row(f.model.Windows()[f.Window(" LEDs: ")], "Leds: 00001000");
       },
       "expected LEDs 00010000"},
      {"all toggled, window not redrawn", kFull, {Type("l\r"), Type("a\r")},
       [](Fed& f, BoardView& b, auto&) {
         b.windows[f.Window(" LEDs: ")][0] = Row(f.model.Windows()[f.Window(" LEDs: ")], "Leds: 00000000");
       },
       "window LEDs: row 1: expected \"Leds: 11111111\""},
      {"led menu choice logged", kFull, {Type("l\r"), Type("9\r"), Type("2\r")},
       [](Fed&, BoardView& b, std::vector<std::string>& log) {
         log = *b.log;
         log.push_back("Kommando indtastet: 2");
         b.log = &log;
       },
       "log record 6"},
      {"listing drops its last record", kFull, {Type("v\r")},
       [](Fed& f, BoardView& b, auto&) { b.windows[f.Window(" LOG: ")][4].assign(29, ' '); },
       "window LOG: row 5: expected \"Kommando indtastet: v\""},
      {"clear that does not clear", kFull, {Type("v\r"), Type("n\r")},
       [](Fed&, BoardView& b, std::vector<std::string>& log) {
         log = {"Process LED startet", "Process Operator startet", "Process Switch startet",
                "Process Frekvens startet", "Kommando indtastet: v", "Kommando indtastet: n"};
         b.log = &log;
       },
       "log record 1: expected none (the model), found \"Process LED startet\""},
      {"command not logged", kFull, {Type("h\r")},
       [](Fed&, BoardView& b, std::vector<std::string>& log) {
         log = {"Process LED startet", "Process Operator startet", "Process Switch startet",
                "Process Frekvens startet"};
         b.log = &log;
       },
       "log record 5: expected \"Kommando indtastet: h\" (the model), found none"},
      {"help prompt missing", kFull, {Type("h\r")},
       [](Fed& f, BoardView& b, auto&) {
         b.windows[f.Window(" Operator: ")][0] = Row(f.model.Windows()[0], "h: HELP");
       },
       "window Operator: row 1: expected \"Indtast dato for i fredags\""},
      {"invalid command says nothing", kFull, {Type("q\r")},
       [](Fed&, BoardView& b, auto&) {
         static std::string written;
         written = *b.operator_written;
         written.replace(written.find("Ugyldig"), 7, "Forkert");
         b.operator_written = written;
       },
       "Forkert kommando!"},
      {"press not logged", kFull, {Press()},
       [](Fed&, BoardView& b, std::vector<std::string>& log) {
         log = *b.log;
         log.pop_back();
         b.log = &log;
       },
       "log record 5: expected \"Switch bliver opdateret\""},
      {"press does not redraw", kFull, {step::SetSwitch{1, true}, Press()},
       [](Fed& f, BoardView& b, auto&) {
         b.windows[f.Window(" SWITCH: ")][0] = Row(f.model.Windows()[f.Window(" SWITCH: ")], "Switches: 10100000");
       },
       "expected \"Switches: 11100000\""},
      {"stop that does not stop", kFull, {Type("x\r")},
       [](Fed&, BoardView& b, auto&) { b.ended = false; }, "the program ended (the model), running (the board)"},
      {"frequency off by ten", kFull, {Wait(kMs)},
       [](Fed& f, BoardView& b, auto&) {
         f.now += sim::kSecond;
         b.frequency = true;
         b.windows[f.Window(" Frekvens: ")][0] = Row(f.model.Windows()[f.Window(" Frekvens: ")], "25 kHz");
       },
       "expected 224 to 251 kHz (the model), found \"25 kHz\""},
      {"four: led toggled, LED dark", kFour, {Type("l\r"), Type("7\r")},
       [](Fed&, BoardView& b, auto&) { b.lit = 0; }, "expected LEDs 00000001"},
      {"four: error text wrong", kFour, {Type("v\r")},
       [](Fed&, BoardView& b, auto&) {
         static std::string written;
         written = *b.operator_written;
         written.replace(written.find("Forkert!"), 8, "Ugyldig!");
         b.operator_written = written;
       },
       "Ugyldig!"},
      {"four: help prompt missing", kFour, {Type("h\r")},
       [](Fed& f, BoardView& b, auto&) { b.windows[0][0] = Row(f.model.Windows()[0], ""); },
       "expected \"Indtast dato for i fredags\""},
      {"four: stop that does not stop", kFour, {Type("x\r")},
       [](Fed&, BoardView& b, auto&) { b.ended = false; }, "the program ended"},
      {"four: a log appears", kFour, {Type("l\r")},
       [](Fed& f, BoardView& b, auto&) {
         b.windows[0][0] = Row(f.model.Windows()[0], "h: HELP");
       },
       "expected \"LED:\""},
  };
  return cases;
}

TEST(ModelTest, ReportsEachWrongBoard) {
  for (const WrongBoard& c : WrongBoards()) {
    SCOPED_TRACE(c.name);
    Fed fed(c.program);
    fed.Do(std::vector<Action>(c.steps.begin(), c.steps.end() - 1));
    fed.model.Take(c.steps.back(), fed.now);
    BoardView board = fed.model.Predicted();
    std::vector<std::string> log;
    c.wrong(fed, board, log);
    const std::optional<std::string> d = fed.model.Compare(board, fed.now);
    ASSERT_TRUE(d.has_value());
    EXPECT_THAT(*d, HasSubstr(c.reported));
  }
}

// What the driver's ring and the mailboxes hold back, as the model has it.
TEST(ModelTest, BurstsLoseKeysAndFullMailboxesHoldTheOperator) {
  Fed fed(kFull);
  // Seventeen keys: the ring keeps sixteen, so the Enter is lost and the
  // line is still open; the next key finishes it.
  fed.Do({Type(std::string(16, 'q') + "\r", true), Wait(kMs)});
  EXPECT_EQ(fed.model.Windows()[0].Row(5).substr(0, 19), "Indtast kommando: q");
  fed.Do({Type("\r")});
  EXPECT_EQ(fed.model.Windows()[0].Row(5).substr(0, 19), "Indtast kommando:  ");
  // Five lights asked for at once: the fifth's keys are past the ring.
  fed.Do({Type("l\r0\rl\r1\rl\r2\rl\r3\rl\r4\r", true), Wait(kMs)});
  EXPECT_EQ(fed.model.Predicted().lit, 0x0F);
  // Five listings at once: four fit the mailbox, the fifth holds the
  // operator back; the viewer's first take wakes it, but it puts only when
  // the viewer has emptied the mailbox and waits, and then goes on to the
  // help command, which the fifth listing shows and the fourth does not.
  fed.Do({Type("v\rv\rv\rv\rv\rh\r", true)});
  const scenario::ModelWindow& listing = fed.model.Windows()[static_cast<std::size_t>(fed.Window(" LOG: "))];
  auto last_row = [&] {
    int last = listing.Height() - 1;
    while (last > 0 && listing.Row(last).find_first_not_of(' ') == std::string_view::npos) --last;
    return std::string(listing.Row(last).substr(0, 21));
  };
  fed.Do({Wait(kMs)});
  EXPECT_EQ(last_row(), "Kommando indtastet: h");
  // A clear and four listings: the clear frees a slot the operator takes
  // only after the viewer has cleared, so the help record typed last
  // outlives the clear.
  fed.Do({Type("\r"), Type("n\rv\rv\rv\rv\rh\r", true), Wait(kMs)});
  EXPECT_EQ(*fed.model.Log(), std::vector<std::string>{"Kommando indtastet: h"});
  ASSERT_NE(fed.model.Log(), nullptr);
  EXPECT_EQ(fed.model.Log()->back(), "Kommando indtastet: h");
}

// The model's reading against the programs themselves, on the things a
// random operator does not do: bursts past the ring, full mailboxes, a
// clear and a listing queued behind each other.
class ModelAgreesTest : public ScenarioTest {};

TEST_F(ModelAgreesTest, WithBoardctlOnBurstsAndQueues) {
  WriteFile("bursts.yaml", R"(name: bursts
disk:
  logfil.txt: {records: ["The longest text a record reads back whole, ninety-eight characters: ............................."]}
steps:
  - type: "v\r"
  - wait: 10ms
  - type-burst: "qqqqqqqqqqqqqqqq\r"
  - wait: 10ms
  - type: "\r"
  - type-burst: "l\r0\rl\r1\rl\r2\rl\r3\rl\r4\r"
  - wait: 10ms
  - type-burst: "v\rv\rv\rv\rv\rh\r"
  - wait: 10ms
  - type: "\r"
  - type-burst: "n\rv\rv\rv\rv\rh\r"
  - wait: 10ms
  - type: "\r"
  - type-burst: "v\rv\rv\rv\rv\rn\rv\r"
  - wait: 10ms
  - press-button: 2
  - type: "v\r"
  - set-signal: 500kHz
  - wait: 1s
  - type: "x\r"
)");
  const scenario::ParseResult parsed = scenario::ParseFile(Path("bursts.yaml"));
  ASSERT_TRUE(parsed.scenario) << parsed.error;
  std::string error;
  const std::optional<scenario::ExploreRun> run = scenario::FromFile(*parsed.scenario, &error);
  ASSERT_TRUE(run) << error;
  const scenario::Checked checked = scenario::Check(*run, settings_, ProgramMain);
  EXPECT_EQ(checked.error, "");
  EXPECT_FALSE(checked.broke) << checked.broke->invariant << ": " << checked.broke->detail;
}

}  // namespace
