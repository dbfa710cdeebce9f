#include "model.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "scenario/board_files.h"
#include "scenario/text.h"
#include "sim/cp437.h"
#include "sim/io_card.h"
#include "sim/machine.h"
#include "sim/screen.h"
#include "sim/text_windows.h"

namespace scenario {

namespace {

constexpr const char* kLogFile = "logfil.txt";
constexpr std::size_t kKeyRing = 16;  // unread key bytes the driver keeps
constexpr std::size_t kMailboxSlots = 4;
constexpr std::int64_t kWritesPerRecord = 9;  // a line a write
constexpr int kMaxExtraEdges = 5;             // a bounce: up to six edges
constexpr sim::Nanos kBounceSpan = 6 * sim::kMillisecond;
// The frequency shown settles within two gates of a change.
constexpr sim::Nanos kSettled = 300 * sim::kMillisecond;

const std::string kCommand = "Kommando indtastet: ";
const std::string kSwitchRecord = "Switch bliver opdateret";

std::string Bits(std::uint8_t mask) {
  std::string out;
  for (int n = 0; n < 8; ++n) out += (mask >> n) & 1 ? '1' : '0';
  return out;
}

std::string Trimmed(std::string_view row) {
  while (!row.empty() && row.back() == ' ') row.remove_suffix(1);
  return std::string(row);
}

std::string Listed(const std::vector<std::string>& texts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < texts.size() && i < from + 3; ++i) out += (out.empty() ? "" : ", ") + Quote(texts[i]);
  return out.empty() ? "none" : out;
}

// The records of a log from byte `from` on: nine lines each, the text the
// first, each line ending in LF, its CR not part of it. What is not nine
// whole lines yet is no record: start-up takes it back off. Where each
// appended text goes; readable turns false for a text of more than 98
// characters or a number line not from 0 to 65535. The end of the last.
std::size_t SplitRecords(const std::string& bytes, std::size_t from, std::vector<std::string>* texts,
                         bool* readable) {
  for (;;) {
    std::size_t at = from;
    std::string lines[9];
    int n = 0;
    for (; n < 9; ++n) {
      const std::size_t lf = bytes.find('\n', at);
      if (lf == std::string::npos) break;
      std::size_t end = lf;
      if (end > at && bytes[end - 1] == '\r') --end;
      if (readable || n == 0) lines[n] = bytes.substr(at, end - at);
      at = lf + 1;
    }
    if (n < 9) return from;
    if (readable) {
      *readable = *readable && lines[0].size() <= 98;
      for (int k = 1; k < 9; ++k) {
        const std::string& d = lines[k];
        *readable = *readable && !d.empty() && d.size() <= 5 &&
                    d.find_first_not_of("0123456789") == std::string::npos && std::stoul(d) <= 65535;
      }
    }
    texts->push_back(std::move(lines[0]));
    from = at;
  }
}

}  // namespace

// ---- Windows ------------------------------------------------------------------

ModelWindow::ModelWindow(std::string title, int left, int top, int right, int bottom)
    : title_(std::move(title)),
      left_(left + 2),
      top_(top + 1),
      width_(right - left - 3),
      height_(bottom - top - 1),
      cells_(static_cast<std::size_t>(width_ * height_), ' ') {}

std::vector<std::string> ModelWindow::Rows() const {
  std::vector<std::string> rows;
  for (int r = 0; r < height_; ++r) rows.emplace_back(Row(r));
  return rows;
}

void ModelWindow::NextRow() {
  x_ = 0;
  if (++y_ < height_) return;
  const auto w = static_cast<std::size_t>(width_);
  cells_.erase(0, w);
  cells_.append(w, ' ');
  y_ = height_ - 1;
}

void ModelWindow::Put(std::uint8_t byte) {
  if (keep_written) written += static_cast<char>(byte);
  touched = true;
  char* row = cells_.data() + y_ * width_;
  switch (byte) {
    case 8:
      if (x_ > 0) row[--x_] = ' ';
      return;
    case 9: {
      const int to = (x_ / 8 + 1) * 8;
      for (; x_ < to && x_ < width_; ++x_) row[x_] = ' ';
      if (x_ >= width_) NextRow();
      return;
    }
    case 10:
      NextRow();
      return;
    case 12:
      cells_.assign(cells_.size(), ' ');
      x_ = y_ = 0;
      return;
    case 13:
      x_ = 0;
      return;
    default:
      row[x_] = static_cast<char>(byte);
      if (++x_ >= width_) NextRow();
  }
}

void ModelWindow::Print(const std::string& text) {
  for (char c : text) Put(static_cast<std::uint8_t>(c));
}

void ModelWindow::GotoXY(int x, int y) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  x_ = x;
  y_ = y;
}

// ---- The programs -------------------------------------------------------------

ProgramModel::ProgramModel(Program program, std::uint8_t switches, std::uint32_t hz,
                           const std::optional<std::string>& log)
    : program_(program), switches_(switches), hz_(hz) {
  if (Logs()) {
    windows_ = {{" Operator: ", 5, 2, 36, 9}, {" SWITCH: ", 5, 11, 36, 13}, {" LEDs: ", 5, 15, 36, 17},
                {" Main: ", 5, 19, 36, 23},   {" LOG: ", 42, 2, 74, 19},    {" Frekvens: ", 42, 21, 74, 23}};
  } else {
    windows_ = {{" Operator: ", 5, 2, 36, 10}, {" LEDs: ", 5, 12, 36, 17}, {" Frekvens: ", 42, 2, 74, 10},
                {" SWITCH: ", 42, 12, 74, 17}, {" Main: ", 5, 19, 74, 23}};
  }
  if (Logs() && log) {
    // Start-up keeps the whole records; a log with lines the record format
    // does not read back (too long, no number) is read in ways left open.
    bool readable = true;
    SplitRecords(*log, 0, &log_, &readable);
    log_known_ = readable;
  }
  windows_.front().keep_written = true;
  Boot();
}

int ProgramModel::IndexOf(Kind kind) {
  const int k = static_cast<int>(kind);
  if (index_[k] == kUnlooked) {
    // The titles are the program's constants: each found once.
    static const char* const kTitles[kKinds] = {" Operator: ", " SWITCH: ", " LEDs: ", " Main: ", " LOG: ", " Frekvens: "};
    index_[k] = -1;
    for (std::size_t i = 0; i < windows_.size(); ++i) {
      if (windows_[i].Title() == kTitles[k]) index_[k] = static_cast<int>(i);
    }
  }
  return index_[k];
}

ModelWindow& ProgramModel::Win(Kind kind) { return windows_[static_cast<std::size_t>(std::max(IndexOf(kind), 0))]; }

// Power-on: every task runs until it first blocks, in the order of start.
void ProgramModel::Boot() {
  for (ModelWindow& w : windows_) w.Put(12);
  off_ = ended_ = stop_ = false;
  ready_.clear();
  keys_.clear();
  operator_waits_key_ = true;
  stored_.clear();
  skip_next_ = false;
  blocked_put_.reset();
  led_box_ = {};
  viewer_box_ = {};
  button_count_ = 0;
  switch_waits_ = true;
  lit_ = 0;
  switch_stale_ = false;
  listed_unknown_ = false;
  Win(Kind::kMainWindow).Print("Proces Main startet\n");
  log_at_power_on_ = log_;
  log_left_alone_ = false;
  DrawLeds();
  if (Logs()) Append("Process LED startet");
  ShowMenu(Menu::kMain);
  if (Logs()) Append("Process Operator startet");
  DrawSwitches();
  if (Logs()) Append("Process Switch startet");
  if (Logs()) Append("Process Frekvens startet");
  for (ModelWindow& w : windows_) w.written.clear();
}

void ProgramModel::StartStep() {
  for (ModelWindow& w : windows_) w.written.clear();
  may_write_ = false;
  just_powered_ = false;
  step_start_size_ = log_.size();
  step_start_known_ = log_known_;
  before_clear_.reset();
  step_ops_.clear();
}

void ProgramModel::Take(const Action& action, sim::Nanos now) {
  // Keys of a burst wait for the program until the next step begins; what
  // they set going is that step's.
  const bool runs = !off_ && !ended_;
  const std::size_t ops = step_ops_.size();
  if (runs) Run();
  const bool pending_wrote = step_ops_.size() != ops;
  StartStep();
  may_write_ = pending_wrote;
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, step::Type>) {
          if (!runs) return;
          for (char c : a.bytes) {
            Key(static_cast<std::uint8_t>(c));
            if (!a.burst) Run();
          }
        } else if constexpr (std::is_same_v<A, step::Key>) {
          if (!runs) return;
          // A key with a byte gives it; one without gives 0 and its code,
          // which the line editing skips, or nothing at all.
          if (a.has_key && !a.scan) Key(a.code);
        } else if constexpr (std::is_same_v<A, step::PressButton>) {
          if (!runs) return;
          for (int i = 0; i < a.count; ++i) {
            Press();
            Run();
          }
          if (a.bounce.kind == sim::Bounce::kNone) {
            switch_stale_ = false;
          } else {
            if (Logs()) {
              if (float_max_ == 0) float_from_ = step_start_size_;
              float_max_ += kMaxExtraEdges * a.count;
            }
            float_until_ = now + kBounceSpan;
          }
        } else if constexpr (std::is_same_v<A, step::SetSwitches>) {
          // Changed while a bounce still redraws: which the last edge read
          // is open until the next press.
          switch_stale_ |= now < float_until_;
          switches_ = a.on_mask;
        } else if constexpr (std::is_same_v<A, step::SetSwitch>) {
          switch_stale_ |= now < float_until_;
          if (a.on) {
            switches_ = static_cast<std::uint8_t>(switches_ | (1u << a.n));
          } else {
            switches_ = static_cast<std::uint8_t>(switches_ & ~(1u << a.n));
          }
        } else if constexpr (std::is_same_v<A, step::SetSignal>) {
          hz_ = a.hz;
          if (a.jitter) jitter_hz_ = a.jitter->amplitude_hz;
          steady_since_ = now;
        } else if constexpr (std::is_same_v<A, step::PowerCut>) {
          if (off_) return;
          if (a.when == step::PowerCut::When::kInWrite) {
            cut_in_write_ = a.write;
          } else {
            off_ = true;
            // Nothing is being written at an instant between steps; a
            // bounce may still have been adding records.
            if (log_known_ && float_max_ == 0) {
              cut_choices_ = {log_};
            } else {
              log_known_ = false;
            }
          }
        } else if constexpr (std::is_same_v<A, step::PowerOn>) {
          // PoweredOn does the work once start-up is over.
        } else if constexpr (std::is_same_v<A, step::DiskFault>) {
          if (a.clear) faults_armed_ = false;
          if (a.full_at || a.error_at || a.short_write) {
            faults_armed_ = true;
            LoseLog();  // also what a cut before it left
          }
        }
      },
      action);
  if (float_max_ && now >= float_until_) may_write_ = true;
  // A record written where none should be stays: the next read finds it.
  if (!step_ops_.empty()) may_write_ = true;
}

void ProgramModel::PoweredOn(sim::Nanos now) {
  if (!off_ && !ended_) {
    // The power went while the keys of a burst were at work, before the
    // step began.
    StartStep();
    Run();
    if (off_ || ended_ || cut_in_write_ <= 0) {
      log_known_ = false;
    } else {
      CutInWrite();
    }
  }
  StartStep();
  may_write_ = true;
  just_powered_ = true;
  steady_since_ = std::max(steady_since_, now);
  Boot();
}

void ProgramModel::Key(std::uint8_t byte) {
  if (keys_.size() >= kKeyRing) return;  // the driver's ring is full: lost
  keys_.push_back(byte);
  if (operator_waits_key_) {
    operator_waits_key_ = false;
    ready_.push_back(Task::kOperator);
  }
}

void ProgramModel::Press() {
  ++button_count_;
  if (switch_waits_) {
    switch_waits_ = false;
    ready_.push_back(Task::kSwitch);
  }
}

// The tasks at priority 4 in the order they became ready, each until it
// blocks; then the main task, if it was signalled.
void ProgramModel::Run() {
  while (!ready_.empty()) {
    const Task t = ready_.front();
    ready_.pop_front();
    switch (t) {
      case Task::kOperator:
        RunOperator();
        break;
      case Task::kLed:
        RunLed();
        break;
      case Task::kSwitch:
        RunSwitch();
        break;
      case Task::kViewer:
        RunViewer();
        break;
    }
  }
  if (stop_ && !ended_) {
    if (Logs()) Append("Systemet lukkes");
    Win(Kind::kMainWindow).Print("Stop modtaget\n");
    ended_ = true;
  }
}

void ProgramModel::RunOperator() {
  if (blocked_put_) {
    const BlockedPut put = *blocked_put_;
    blocked_put_.reset();
    if (!Put(*put.box, put.taker, put.byte, put.then)) return;
  }
  while (!blocked_put_) {
    if (keys_.empty()) {
      operator_waits_key_ = true;
      return;
    }
    const std::uint8_t byte = keys_.front();
    keys_.pop_front();
    Feed(byte);
  }
}

// One key to the line read of the menu shown.
void ProgramModel::Feed(std::uint8_t byte) {
  ModelWindow& w = Win(Kind::kOperatorWindow);
  if (skip_next_) {
    skip_next_ = false;
    return;
  }
  if (byte == 0) {
    skip_next_ = true;
    return;
  }
  const std::size_t room = menu_ == Menu::kHelp ? 0 : 1;
  if (byte == 13) {
    w.Put(10);
    const std::uint8_t first = stored_.empty() ? 0 : static_cast<std::uint8_t>(stored_[0]);
    stored_.clear();
    Line(first);
    return;
  }
  if (byte == 8) {
    if (!stored_.empty()) {
      stored_.pop_back();
      w.Put(8);
    }
    return;
  }
  if (stored_.size() < room) {
    stored_ += static_cast<char>(byte);
    w.Put(byte);
  }
}

void ProgramModel::Line(std::uint8_t c) {
  ModelWindow& w = Win(Kind::kOperatorWindow);
  const std::string record = kCommand + (c ? std::string(1, static_cast<char>(c)) : std::string());
  switch (menu_) {
    case Menu::kHelp:
      ShowMenu(Menu::kMain);
      return;
    case Menu::kLed:
      if ((c >= '0' && c <= '7') || c == 'a') {
        Put(led_box_, Task::kLed, c, Menu::kMain);
      } else {
        ShowMenu(c == 'x' ? Menu::kMain : Menu::kLed);
      }
      return;
    case Menu::kMain:
      break;
  }
  const bool command = c == 'h' || c == 'l' || c == 'x' || (Logs() && (c == 'v' || c == 'n'));
  if (!command) {
    w.Print(Logs() ? "Ugyldig kommando!" : "Forkert!         ");
    ShowMenu(Menu::kMain);
    return;
  }
  if (Logs()) Append(record);
  switch (c) {
    case 'h':
      ShowMenu(Menu::kHelp);
      return;
    case 'l':
      ShowMenu(Menu::kLed);
      return;
    case 'x':
      stop_ = true;
      ShowMenu(Menu::kMain);
      return;
    default:
      Put(viewer_box_, Task::kViewer, c, Menu::kMain);
  }
}

void ProgramModel::ShowMenu(Menu menu) {
  menu_ = menu;
  ModelWindow& w = Win(Kind::kOperatorWindow);
  w.Put(12);
  switch (menu) {
    case Menu::kMain:
      if (Logs()) {
        w.Print("h: HELP\nl: LED\nv: VIS\nn: NULSTIL\nx: EXIT\nIndtast kommando: ");
      } else {
        w.GotoXY(0, 0);
        w.Print("h: HELP\nl: LED\nx: EXIT\n");
        w.Print("Indtast kommando:");
        w.GotoXY(18, 3);
      }
      return;
    case Menu::kLed:
      if (!Logs()) w.GotoXY(0, 0);
      w.Print("LED:\nn: toggle nr n [0-7]\na toggle all\nx exit\n");
      w.Print("Indtast kommando:");
      return;
    case Menu::kHelp:
      w.Print("Indtast dato for i fredags");
      return;
  }
}

// A put into a mailbox; a full one holds the operator until a slot frees.
bool ProgramModel::Put(Mailbox& box, Task taker, std::uint8_t byte, Menu then) {
  if (box.bytes.size() >= kMailboxSlots) {
    blocked_put_ = BlockedPut{&box, taker, byte, then, false};
    return false;
  }
  box.bytes.push_back(byte);
  if (box.taker_waits) {
    box.taker_waits = false;
    ready_.push_back(taker);
  }
  ShowMenu(then);
  return true;
}

// A get; a slot it frees takes the put the operator waits in.
std::optional<std::uint8_t> ProgramModel::Get(Mailbox& box) {
  if (box.bytes.empty()) {
    box.taker_waits = true;
    return std::nullopt;
  }
  const std::uint8_t byte = box.bytes.front();
  box.bytes.pop_front();
  // The operator it wakes puts when it runs: until then the slot is free
  // for nobody else, and the getter takes what the ring still holds.
  if (blocked_put_ && blocked_put_->box == &box && !blocked_put_->woken) {
    blocked_put_->woken = true;
    ready_.push_back(Task::kOperator);
  }
  return byte;
}

void ProgramModel::RunLed() {
  while (const std::optional<std::uint8_t> got = Get(led_box_)) {
    const std::uint8_t byte = *got;
    if (byte == 'a') {
      lit_ = static_cast<std::uint8_t>(~lit_);
    } else {
      const auto n = static_cast<std::uint8_t>(byte - '0');
      if (n < 8) lit_ = static_cast<std::uint8_t>(lit_ ^ (1u << n));
    }
    DrawLeds();
  }
}

void ProgramModel::RunSwitch() {
  while (button_count_ > 0) {
    --button_count_;
    if (Logs()) Append(kSwitchRecord);
    DrawSwitches();
  }
  switch_waits_ = true;
}

void ProgramModel::RunViewer() {
  ModelWindow& w = Win(Kind::kLogWindow);
  while (const std::optional<std::uint8_t> got = Get(viewer_box_)) {
    const std::uint8_t byte = *got;
    if (byte == 'n') {
      w.Put(12);
      w.Print("Nulstillet\n");
      Clear();
      log_window_known_ = true;
      listed_unknown_ = false;
    } else if (byte == 'v') {
      w.Put(12);
      // What bounces added, or a fault did, is not known here.
      log_window_known_ = log_known_ && float_max_ == 0;
      // With no fault armed the file is read as it is: looked at after.
      listed_unknown_ = !log_known_ && !faults_armed_;
      for (const std::string& text : log_) {
        w.Print(text);
        w.Put(10);
      }
    } else {
      w.Print("Forkert kommando\n");
      listed_unknown_ = false;
    }
  }
}

void ProgramModel::LeaveLogAlone() {
  log_left_alone_ = true;
  log_ = log_at_power_on_;
  step_ops_.clear();
  ModelWindow& main = Win(Kind::kMainWindow);
  main.Put(12);
  main.Print("Proces Main startet\nLogfil skadet: logger ikke\n");
}

void ProgramModel::Append(const std::string& text) {
  if (log_left_alone_) return;
  log_.push_back(text);
  step_ops_.push_back({false, text});
}

void ProgramModel::Clear() {
  if (log_left_alone_) return;
  if (!before_clear_) before_clear_ = log_;
  log_.clear();
  step_ops_.push_back({true, {}});
  if (!faults_armed_) log_known_ = true;
  float_from_ = 0;  // a bounce may go on adding after the clear
}

void ProgramModel::DrawLeds() {
  ModelWindow& w = Win(Kind::kLedWindow);
  w.Put(12);
  w.Print("Leds: " + Bits(lit_));
}

void ProgramModel::DrawSwitches() {
  ModelWindow& w = Win(Kind::kSwitchWindow);
  w.Put(12);
  w.Print("Switches: " + Bits(switches_));
}

BoardView ProgramModel::Predicted() const {
  BoardView view;
  view.on = !off_;
  view.ended = ended_;
  view.lit = lit_;
  for (const ModelWindow& w : windows_) view.windows.push_back(w.Rows());
  view.operator_written = windows_.front().written;
  view.log = Log();
  view.frequency = false;  // the model does not say one value
  return view;
}

// ---- Comparing ----------------------------------------------------------------

std::optional<std::string> ProgramModel::CompareLog(const std::vector<std::string>& board, sim::Nanos now) {
  if (!cut_choices_.empty()) {
    // Start-up after a cut inside a write: one of the logs it may have
    // left, then the start records (none where it left the log alone).
    const std::size_t starts = Logs() && !log_left_alone_ ? 4 : 0;
    std::vector<std::string> tail(log_.end() - static_cast<long>(std::min(starts, log_.size())), log_.end());
    for (const std::vector<std::string>& choice : cut_choices_) {
      std::vector<std::string> want = choice;
      want.insert(want.end(), tail.begin(), tail.end());
      if (want == board) {
        log_ = board;
        cut_choices_.clear();
        return std::nullopt;
      }
    }
    std::vector<std::string> want = cut_choices_.front();
    want.insert(want.end(), tail.begin(), tail.end());
    cut_choices_.clear();
    last_ = {"log", step::ExpectLog{want}};
    return "log after the cut: expected " + std::to_string(want.size()) + " records (the model), found " +
           std::to_string(board.size()) + " (the board)";
  }
  // The board's records are the model's with at most float_max_ more
  // switch records in among them from float_from_ on.
  std::size_t i = 0, j = 0;
  int extra = 0;
  while (i < board.size()) {
    if (j < log_.size() && board[i] == log_[j]) {
      ++i;
      ++j;
    } else if (board[i] == kSwitchRecord && j >= float_from_ && extra < float_max_) {
      ++i;
      ++extra;
    } else {
      break;
    }
  }
  if (i == board.size() && j == log_.size()) {
    if (float_max_ && now >= float_until_) {
      log_ = board;
      float_max_ = 0;
    }
    return std::nullopt;
  }
  const std::size_t at = std::min(i, j);
  last_ = {"log", step::ExpectLog{log_}};
  return "log record " + std::to_string(at + 1) + ": expected " + Listed(log_, j) + " (the model), found " +
         Listed(board, i) + " (the board)";
}

std::optional<std::string> ProgramModel::Compare(const BoardView& board, sim::Nanos now) {
  // The step's power went inside a write: the log the cut leaves.
  if (!board.on && !off_) {
    CutInWrite();
    return std::nullopt;
  }
  if (cut_in_write_ > 0) {
    // The cut did not come in this step: the writes it made go first.
    std::int64_t writes = 0;
    for (const LogOp& op : step_ops_) writes += op.clear ? 0 : kWritesPerRecord;
    cut_in_write_ = writes >= cut_in_write_ ? 0 : cut_in_write_ - writes;
  }
  if (!board.on) return std::nullopt;
  return CompareOn(board, now);
}

void ProgramModel::CutInWrite() {
    off_ = true;
    std::vector<std::vector<std::string>> choices;
    // A clear in the step makes the log known, but not what it was before.
    if (log_known_ && step_start_known_ && float_max_ == 0 && cut_in_write_ > 0) {
      const std::vector<std::string>& now = before_clear_ ? *before_clear_ : log_;
      std::vector<std::string> log(now.begin(), now.begin() + static_cast<long>(std::min(step_start_size_, now.size())));
      std::int64_t left = cut_in_write_;
      for (const LogOp& op : step_ops_) {
        if (op.clear) {
          log.clear();
          continue;
        }
        if (left <= kWritesPerRecord) {
          choices.push_back(log);
          log.push_back(op.text);
          choices.push_back(log);
          break;
        }
        left -= kWritesPerRecord;
        log.push_back(op.text);
      }
    }
    cut_in_write_ = 0;
    if (choices.empty()) {
      log_known_ = false;
    }
    cut_choices_ = std::move(choices);
}

std::optional<std::string> ProgramModel::CompareOn(const BoardView& board, sim::Nanos now) {
  if (ended_ != board.ended) {
    last_ = {"program", std::nullopt};
    return std::string("the program ") + (ended_ ? "ended" : "running") + " (the model), " +
           (board.ended ? "ended" : "running") + " (the board)";
  }
  if (board.lit != lit_) {
    last_ = {"leds", step::ExpectLeds{lit_}};
    return "expected LEDs " + Bits(lit_) + " (the model), found " + Bits(board.lit) + " (the board)";
  }
  if (board.log && Logs()) {
    if (log_known_ || !cut_choices_.empty()) {
      if (std::optional<std::string> d = CompareLog(*board.log, now)) return d;
    } else if (!faults_armed_ && just_powered_ && board.log_sound) {
      // Start-up on a log the model lost track of: it goes on from there.
      // Bytes after the last whole record would run into the next one, and
      // what a start-up makes of a log it cannot read through is open.
      log_ = *board.log;
      log_known_ = true;
      log_window_known_ = false;
    }
  }
  if (ended_) return std::nullopt;  // the runtime's last words go over the windows
  for (std::size_t k = 0; k < windows_.size(); ++k) {
    ModelWindow& w = windows_[k];
    if (!board.screen && (k >= board.windows.size() || board.windows[k].empty())) continue;
    // The row as the board shows it, as wide as the window.
    auto row_of = [&](int r) {
      if (!board.screen) {
        return r < static_cast<int>(board.windows[k].size()) ? board.windows[k][r] : std::string();
      }
      std::string row(static_cast<std::size_t>(w.Width()), ' ');
      for (int c = 0; c < w.Width(); ++c) row[c] = static_cast<char>(board.screen->At(w.Left() + c, w.Top() + r).ch);
      return row;
    };
    auto same = [&](int r) {
      const std::string_view want = w.Row(r);
      if (!board.screen) return Trimmed(want) == Trimmed(row_of(r));
      for (int c = 0; c < w.Width(); ++c) {
        if (board.screen->At(w.Left() + c, w.Top() + r).ch != static_cast<std::uint8_t>(want[c])) return false;
      }
      return true;
    };
    const bool log_window = static_cast<int>(k) == IndexOf(Kind::kLogWindow);
    const bool switch_window = static_cast<int>(k) == IndexOf(Kind::kSwitchWindow);
    const bool frequency = static_cast<int>(k) == IndexOf(Kind::kFrequencyWindow);
    if (log_window && !log_window_known_) {
      if (listed_unknown_ && board.screen && board.log && board.log_sound) {
        listed_unknown_ = false;
        // A listing of a log the model lost track of shows the records the
        // file held then: those of the board's log up to some record.
        ModelWindow listing(w.Title(), w.Left() - 2, w.Top() - 1, w.Left() + w.Width() + 1, w.Top() + w.Height());
        listing.Put(12);
        bool shown = false;
        for (std::size_t n = 0; !shown; ++n) {
          shown = true;
          for (int r = 0; r < w.Height() && shown; ++r) {
            for (int c = 0; c < w.Width() && shown; ++c) {
              shown = board.screen->At(w.Left() + c, w.Top() + r).ch == static_cast<std::uint8_t>(listing.Row(r)[c]);
            }
          }
          if (shown || n == board.log->size()) break;
          listing.Print((*board.log)[n]);
          listing.Put(10);
        }
        if (!shown) {
          return "window" + w.Title() + "shows no listing of the first records of the log, " +
                 Listed(*board.log, 0) + " (the board)";
        }
      }
      continue;
    }
    if (switch_window && (switch_stale_ || now < float_until_)) continue;
    // A window the model has not written since it last looked is as it
    // was then, or a later look at it finds what changed it.
    if (!frequency && !w.touched) continue;
    if (frequency && !board.frequency) continue;
    w.touched = false;
    if (frequency) {
      // A steady signal shows hz / 1000 counted over a gate of nine to ten
      // ticks; a count past 16 bits wraps, and is not looked at.
      const std::uint32_t hi_hz = hz_ + jitter_hz_;
      if (now - steady_since_ < kSettled || static_cast<std::uint64_t>(hi_hz) / 10 >= 65534) {
        continue;
      }
      const std::uint32_t lo_hz = hz_ > jitter_hz_ ? hz_ - jitter_hz_ : 0;
      const long lo = std::max(0L, static_cast<long>(lo_hz) * 9 / 10000 - 1);
      const long hi = static_cast<long>(hi_hz) / 1000 + 1;
      long shown = -1;
      char unit[8] = {};
      const std::string row = Trimmed(row_of(0));
      if (std::sscanf(row.c_str(), "%ld %7s", &shown, unit) != 2 || std::string(unit) != "kHz" ||
          shown < lo || shown > hi) {
        last_ = {"frequency", std::nullopt};
        return "window" + w.Title() + "row 1: expected " + std::to_string(lo) + " to " + std::to_string(hi) +
               " kHz (the model), found " + Quote(row) + " (the board)";
      }
      continue;
    }
    for (int r = 0; r < w.Height(); ++r) {
      if (!same(r)) {
        step::ExpectScreen row;
        row.row = w.Top() + r;
        row.col = w.Left();
        for (const char c : w.Row(r)) {
          row.glyphs += sim::Cp437ToUnicode(static_cast<std::uint8_t>(c));
          sim::AppendUtf8(row.text, row.glyphs.back());
        }
        last_ = {"window" + w.Title(), row};
        return "window" + w.Title() + "row " + std::to_string(r + 1) + ": expected " + Quote(Trimmed(w.Row(r))) +
               " (the model), found " + Quote(Trimmed(row_of(r))) + " (the board)";
      }
    }
  }
  if (board.operator_written && *board.operator_written != windows_.front().written) {
    // Said since a mark the reproducer puts before the step.
    step::ExpectOutput expect;
    expect.check.title = windows_.front().Title();
    expect.check.equals = ShowWritten(windows_.front().written);
    expect.check.since = std::string(kStepMark);
    last_ = {"written", expect};
    return "window" + windows_.front().Title() + "written " + Quote(windows_.front().written) +
           " (the model), found " + Quote(*board.operator_written) + " (the board)";
  }
  return std::nullopt;
}

// ---- In a run -----------------------------------------------------------------

ModelWatch::ModelWatch(const Scenario& scenario, const std::string* log, const std::uint64_t* rewrites)
    : scenario_(scenario), disk_log_(log), disk_log_rewrites_(rewrites) {
  // Steps taken during start-up land at instants the model does not follow.
  for (const Step& s : scenario.steps) off_ |= s.at.has_value();
}

void ModelWatch::DiskReady(const std::string* log_bytes) {
  if (log_bytes) initial_log_ = *log_bytes;
}

void ModelWatch::BeforeStep(std::size_t i) {
  written_.clear();
  watching_ = false;
  const Action& a = scenario_.steps[i].action;
  if (machine_ && !off_ && (std::holds_alternative<step::Type>(a) || std::holds_alternative<step::Key>(a))) {
    Watch(*machine_);
  }
}

void ModelWatch::Watch(sim::Machine& machine) {
  machine_ = &machine;
  operator_window_ = nullptr;
  for (const auto& w : machine.Windows().All()) {
    if (w->title == " Operator: ") operator_window_ = w.get();
  }
  if (!operator_window_ || machine.Ended()) return;
  observer_ = machine.Windows().AddWriteObserver([this](const sim::WindowWrite& write) {
    if (write.window == operator_window_) written_ += static_cast<char>(write.byte);
  });
  watching_ = true;
}

void ModelWatch::Unwatch() {
  if (observer_ >= 0 && machine_) machine_->Windows().RemoveWriteObserver(observer_);
  observer_ = -1;
}

BoardView ModelWatch::Look(sim::Machine& machine, bool read_log, bool frequency) {
  BoardView view;
  view.frequency = frequency;
  view.on = !machine.PoweredOff();
  view.ended = machine.Ended();
  if (!view.on) return view;
  view.lit = static_cast<std::uint8_t>(~machine.Card().Leds());
  view.screen = &machine.Screen();
  if (watching_) view.operator_written = written_;
  if (read_log) {
    std::string read_bytes, problem;
    const BoardFile read =
        disk_log_ ? BoardFile::kRead : ReadBoardFile(machine.Disk(), kLogFile, &read_bytes, &problem);
    if (read != BoardFile::kUnreadable) {
      if (read == BoardFile::kMissing) read_bytes.clear();
      const std::string& bytes = disk_log_ ? *disk_log_ : read_bytes;
      // Mostly the log grew by a record or two: read only what is new.
      // A clear, or a log rewritten: its old end is no longer where it was.
      const std::size_t seen = log_bytes_.size();
      // Records alike to the byte, stamps and all, fool the look at the old
      // end: the caller's count of rewrites does not.
      const bool rewritten = disk_log_rewrites_ && *disk_log_rewrites_ != rewrites_seen_;
      if (disk_log_rewrites_) rewrites_seen_ = *disk_log_rewrites_;
      if (rewritten || bytes.size() < log_whole_ || bytes.compare(log_whole_ - seen, seen, log_bytes_) != 0) {
        log_whole_ = 0;
        log_texts_.clear();
        log_readable_ = true;
      }
      log_whole_ = SplitRecords(bytes, log_whole_, &log_texts_, &log_readable_);
      const std::size_t keep = std::min<std::size_t>(log_whole_, 64);
      log_bytes_.assign(bytes, log_whole_ - keep, keep);
      view.log = &log_texts_;
      view.log_sound = log_readable_ && log_whole_ == bytes.size();
    }
  }
  return view;
}

std::optional<std::string> ModelWatch::AfterStep(std::size_t i, sim::Machine& machine) {
  if (off_) return std::nullopt;
  const Step& step = scenario_.steps[i];
  // A waveform drives the switches, the button and the signal from here on,
  // at instants the model does not follow.
  if (std::holds_alternative<step::SignalFile>(step.action)) off_ = true;
  if (off_) return std::nullopt;
  if (!model_) {
    // Which program runs shows in its layout: boardctl4 has no " LOG: ".
    bool log_window = false, known = false;
    for (const auto& w : machine.Windows().All()) {
      log_window |= w->title == " LOG: ";
      known |= w->title == " Operator: ";
    }
    if (!known || machine.PoweredOff()) {
      off_ = true;
      return std::nullopt;
    }
    const auto program = log_window ? ProgramModel::Program::kBoardctl : ProgramModel::Program::kBoardctl4;
    model_.emplace(program, scenario_.board.switches_on, scenario_.board.signal_hz,
                   program == ProgramModel::Program::kBoardctl ? initial_log_ : std::nullopt);
  }
  // A power-on built a new machine where the old one was, its observers
  // gone with it.
  if (!powered_on_) Unwatch();
  observer_ = -1;
  machine_ = &machine;
  if (powered_on_) {
    powered_on_ = false;
    model_->PoweredOn(machine.Now());
    if (model_->MayLeaveLogAlone() &&
        machine.Screen().DumpUtf8().find("Logfil skadet: logger ikke") != std::string::npos) {
      model_->LeaveLogAlone();
    }
  } else {
    model_->Take(step.action, machine.Now());
  }
  // The frequency changes only as time goes: looked at after a wait.
  const BoardView view = Look(machine, model_->MayHaveWritten(), std::holds_alternative<step::Wait>(step.action));
  std::optional<std::string> d = model_->Compare(view, machine.Now());
  watching_ = false;
  return d;
}

void ModelWatch::StartedUp(sim::Machine& machine) {
  if (off_ || !model_) return;
  if (machine.PoweredOff()) {
    // Cut again while the start-up wrote its records: how many it left is
    // open until the log is next read at a start-up.
    model_->LoseLog();
    return;
  }
  powered_on_ = true;
  observer_ = -1;
  watching_ = false;
  machine_ = &machine;
}

}  // namespace scenario
