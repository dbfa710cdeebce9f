// What boardctl and boardctl4 should do with a run's outside inputs, worked
// out on its own from what the programs are for, apart from their code: the
// explorer's second opinion. The model follows the tasks as the operator,
// the LEDs, the switches and the log would see them, and predicts the
// LEDs, each window's text, what the operator's window is written in a
// step, and the log's records; a board that shows anything else disagrees.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/scenario.h"
#include "sim/time.h"

namespace sim {
class Machine;
class Screen;
}

namespace scenario {

// A text window as the program writes it: the text area's rows, and the
// bytes written to it in the current step.
class ModelWindow {
 public:
  ModelWindow(std::string title, int left, int top, int right, int bottom);
  void Put(std::uint8_t byte);
  void Print(const std::string& text);
  void GotoXY(int x, int y);
  const std::string& Title() const { return title_; }
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  std::string_view Row(int r) const {
    return std::string_view(cells_).substr(static_cast<std::size_t>(r * width_), static_cast<std::size_t>(width_));
  }
  std::vector<std::string> Rows() const;
  std::string written;  // in the step, if kept
  bool keep_written = false;
  bool touched = true;  // written since the last look

 private:
  void NextRow();
  std::string title_;
  int left_, top_, width_, height_;
  std::string cells_;  // row after row
  int x_ = 0, y_ = 0;
};

// What a person sees of the board after a step, and what the disk holds.
struct BoardView {
  bool on = true;      // powered, the program started
  bool ended = false;  // the program returned
  std::uint8_t lit = 0;  // bit n: LED n lit
  // Each model window's rows as the screen shows them, in the model's
  // window order, each as wide as the window; empty: not read. Or the
  // screen itself, read where the model looks.
  std::vector<std::vector<std::string>> windows;
  const sim::Screen* screen = nullptr;
  bool frequency = true;  // the frequency shown is looked at
  // What the operator's window was written in the step; none: not watched.
  std::optional<std::string> operator_written;
  // The log's texts; none: not read.
  const std::vector<std::string>* log = nullptr;
  // The log's bytes are whole records the format reads back: none too
  // long or with no number, nothing after the last one.
  bool log_sound = true;
};

// What a disagreement is about ("leds", "log", "window  Main: ", ...), so
// that a shrunk run is held to the same one, and the scenario step that
// says what the model expected, where one can.
// The mark a reproducer puts before its failing step, for an expectation of
// what that step wrote.
inline constexpr const char* kStepMark = "the failing step";

struct Disagreement {
  std::string kind;
  std::optional<Action> expect;
};

class ProgramModel {
 public:
  enum class Program { kBoardctl, kBoardctl4 };
  // switches, hz: the card's inputs at power-on; log: the log file's bytes
  // then (none: missing).
  ProgramModel(Program program, std::uint8_t switches, std::uint32_t hz,
               const std::optional<std::string>& log);

  // The step, as taken at `now` once it is over.
  void Take(const Action& action, sim::Nanos now);
  // A power-on whose start-up is over.
  void PoweredOn(sim::Nanos now);
  // The board as a person sees it now; a short account of the first
  // difference, or none. Also takes in what it could not know before.
  std::optional<std::string> Compare(const BoardView& board, sim::Nanos now);
  // Whether the step just taken may have written the log.
  bool MayHaveWritten() const { return may_write_; }
  const std::vector<ModelWindow>& Windows() const { return windows_; }
  // The view the model predicts, each unknown part left out: for tests.
  BoardView Predicted() const;
  const std::vector<std::string>* Log() const { return log_known_ ? &log_ : nullptr; }
  bool Off() const { return off_; }
  void LoseLog() {
    log_known_ = false;
    cut_choices_.clear();
  }
  // A start-up that cannot read or repair the log leaves it as it is and
  // says so in the Main window; the log then takes no records until the
  // next power-on. Only where the model cannot know the log is sound.
  bool MayLeaveLogAlone() const { return Logs() && just_powered_ && (faults_armed_ || !log_known_); }
  void LeaveLogAlone();
  bool Ended() const { return ended_; }
  // The last disagreement Compare gave.
  const Disagreement& Last() const { return last_; }

 private:
  enum class Menu { kMain, kLed, kHelp };
  enum class Task { kOperator, kLed, kSwitch, kViewer };
  struct Mailbox {
    std::deque<std::uint8_t> bytes;
    bool taker_waits = true;
  };
  struct LogOp {
    bool clear = false;
    std::string text;
  };

  void Boot();
  void Key(std::uint8_t byte);
  void Press();
  void Run();
  void RunOperator();
  void RunLed();
  void RunSwitch();
  void RunViewer();
  void Feed(std::uint8_t byte);
  void Line(std::uint8_t first);
  void ShowMenu(Menu menu);
  bool Put(Mailbox& box, Task taker, std::uint8_t byte, Menu then);
  std::optional<std::uint8_t> Get(Mailbox& box);
  void Append(const std::string& text);
  void Clear();
  void DrawLeds();
  void DrawSwitches();
  bool Logs() const { return program_ == Program::kBoardctl; }
  enum class Kind { kOperatorWindow, kSwitchWindow, kLedWindow, kMainWindow, kLogWindow, kFrequencyWindow };
  ModelWindow& Win(Kind kind);
  int IndexOf(Kind kind);  // -1: the program has no such window
  static constexpr int kKinds = 6;
  static constexpr int kUnlooked = -2;
  int index_[kKinds] = {kUnlooked, kUnlooked, kUnlooked, kUnlooked, kUnlooked, kUnlooked};
  void StartStep();
  void CutInWrite();
  std::optional<std::string> CompareOn(const BoardView& board, sim::Nanos now);
  std::optional<std::string> CompareLog(const std::vector<std::string>& board, sim::Nanos now);

  Program program_;
  std::vector<ModelWindow> windows_;
  std::uint8_t switches_;
  std::uint32_t hz_;
  std::uint32_t jitter_hz_ = 0;
  sim::Nanos steady_since_ = 0;

  bool off_ = false, ended_ = false, stop_ = false;
  std::deque<Task> ready_;
  std::deque<std::uint8_t> keys_;
  bool operator_waits_key_ = true;
  Menu menu_ = Menu::kMain;
  std::string stored_;
  bool skip_next_ = false;  // a 0 came: the code after it is no character
  struct BlockedPut {
    Mailbox* box;
    Task taker;
    std::uint8_t byte;
    Menu then;
    bool woken;
  };
  std::optional<BlockedPut> blocked_put_;
  Mailbox led_box_, viewer_box_;
  int button_count_ = 0;
  bool switch_waits_ = true;
  std::uint8_t lit_ = 0;

  // The log: its texts when known. Unknown after a disk fault, until the
  // log is cleared or the board starts on it with no fault armed.
  std::vector<std::string> log_;
  bool log_known_ = true;
  // The log as start-up found it, and whether this run leaves it so.
  std::vector<std::string> log_at_power_on_;
  bool log_left_alone_ = false;
  bool faults_armed_ = false;
  bool log_window_known_ = true;
  // The LOG window lists a log the model does not know, to be looked at.
  bool listed_unknown_ = false;
  bool switch_stale_ = false;
  // Bounced presses: up to float_max_ more switch records than the model
  // has, anywhere from float_from_ on, until float_until_.
  std::size_t float_from_ = 0;
  int float_max_ = 0;
  sim::Nanos float_until_ = 0;
  // A cut armed inside the write that many writes on; the log at the
  // step's start and the step's appends and clears, to find the cut's.
  std::int64_t cut_in_write_ = 0;
  std::size_t step_start_size_ = 0;
  bool step_start_known_ = true;
  std::optional<std::vector<std::string>> before_clear_;  // in the step
  std::vector<LogOp> step_ops_;
  // After a cut inside a write: the logs the board may hold, before the
  // records of its next start-up.
  std::vector<std::vector<std::string>> cut_choices_;
  bool may_write_ = false;
  bool just_powered_ = false;
  Disagreement last_;
};

// The model against a board in a run: reads the screen, the card and the
// disk, never the program's objects.
class ModelWatch {
 public:
  // log: the log file's bytes as the disk holds them, kept up to date by
  // the caller from the disk's changes; none: read from the disk.
  // rewrites: how often the caller's log was emptied or shortened, so that
  // a log cleared and grown again past where it was is read anew.
  explicit ModelWatch(const Scenario& scenario, const std::string* log = nullptr,
                      const std::uint64_t* rewrites = nullptr);
  void DiskReady(const std::string* log_bytes);
  void BeforeStep(std::size_t i);
  // A disagreement after step i, or none.
  std::optional<std::string> AfterStep(std::size_t i, sim::Machine& machine);
  void StartedUp(sim::Machine& machine);
  // What the last disagreement was about.
  const Disagreement& Last() const { return model_->Last(); }

 private:
  void Watch(sim::Machine& machine);
  void Unwatch();
  BoardView Look(sim::Machine& machine, bool read_log, bool frequency);
  const Scenario& scenario_;
  const std::string* disk_log_;
  const std::uint64_t* disk_log_rewrites_;
  std::uint64_t rewrites_seen_ = 0;
  std::optional<std::string> initial_log_;
  // The end of the log's whole records as last read, and their texts.
  std::string log_bytes_;
  std::size_t log_whole_ = 0;
  std::vector<std::string> log_texts_;
  bool log_readable_ = true;  // those records
  std::optional<ProgramModel> model_;
  bool off_ = false;       // the model has given up on this run
  // The operator's window is watched in the steps that type: a watched
  // window takes the slow path.
  sim::Machine* machine_ = nullptr;
  int observer_ = -1;
  bool watching_ = false;
  std::string written_;
  const void* operator_window_ = nullptr;
  bool powered_on_ = false;  // in the step
};

}  // namespace scenario
