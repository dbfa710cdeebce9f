#include "terminal/panel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <sstream>
#include <string>

#include <utf8.h>

#include "sim/card_text.h"
#include "sim/io_card.h"
#include "sim/machine.h"
#include "sim/task_table.h"

namespace terminal {

namespace {

constexpr std::uint8_t kLabel = 0x07;
constexpr std::uint8_t kLampLit = 0x0C;   // bright red
constexpr std::uint8_t kLampDark = 0x08;  // dark grey
constexpr std::uint8_t kSwitchOn = 0x0F;
constexpr std::uint8_t kHint = 0x08;

// The task table is written again at most this often while it shows: often
// enough to read as live, rarely enough to cost nothing at full speed.
constexpr auto kTasksRefresh = std::chrono::milliseconds(100);

// F10 and F11 step the signal through these, in hertz.
constexpr std::array<std::uint32_t, 19> kSignalSteps = {
    0,    1,    2,    5,     10,    20,    50,     100,    200,   500,
    1000, 2000, 5000, 10000, 20000, 50000, 100000, 200000, 500000};

// The lines below the screen: the card's LEDs as lamps, its switches, the
// signal, and the keys that work them.
class BoardPanel : public Panel {
 public:
  BoardPanel(sim::Machine& machine, std::string address)
      : machine_(machine), address_(std::move(address)) {}

  int Height() const override { return 2; }

  std::uint64_t Version() const override {
    // Everything drawn, packed: it differs whenever the drawing would.
    return std::uint64_t{Card().LitMask()} | std::uint64_t{Card().Switches()} << 8 |
           std::uint64_t{Card().SignalHz()} << 16;
  }

  void Draw(PanelSurface& s) override {
    // The address takes the room of the wider gaps.
    int col = DrawCard(s, address_.empty() ? "   " : "  ");
    if (!address_.empty()) s.Put(col + 2, 0, address_, kLabel);
    s.Put(1, 1, "F1-F8 flip  F9 press (Shift: bounce)  F10/F11 signal  S-F12 tasks  Ctrl-] off",
          kHint);
  }

  void DrawLine(PanelSurface& s) override {
    int col = DrawCard(s, "  ");
    if (address_.empty()) {
      s.Put(col + 2, 0, "F1-F8 F9 F10/F11 F12 Ctrl-]", kHint);
    } else {
      s.Put(col + 2, 0, address_, kLabel);
    }
  }

  bool HandleKey(const KeyAction& key) override {
    if (key.kind == KeyAction::kTasks) {
      tasks_shown_ = !tasks_shown_;
      tasks_.clear();
      return true;
    }
    if (key.kind != KeyAction::kScan) return false;
    if (key.code >= kScanF1 && key.code < kScanF1 + 8) {
      const int n = key.code - kScanF1;
      Card().SetSwitch(n, !((Card().Switches() >> n) & 1));
    } else if (key.code == kScanF1 + 8) {
      Card().PressButton();
    } else if (key.code == kScanShiftF9) {
      Card().PressButton(sim::Bounce{sim::Bounce::kPattern});
    } else if (key.code == kScanF10) {
      Card().SetSignalHz(StepDown(Card().SignalHz()));
    } else if (key.code == kScanF11) {
      Card().SetSignalHz(StepUp(Card().SignalHz()));
    } else {
      return false;
    }
    return true;
  }

  std::vector<std::string> Overlay() override {
    if (!tasks_shown_) return {};
    const auto now = std::chrono::steady_clock::now();
    if (!tasks_.empty() && now < tasks_written_ + kTasksRefresh) return tasks_;
    tasks_written_ = now;
    tasks_ = {"Tasks and kernel objects (Shift-F12 hides them)", ""};
    std::istringstream text(sim::TaskTable(machine_.GetKernel(), machine_.Now()) + "\n" +
                            sim::KernelObjectsTable(machine_.GetKernel()));
    for (std::string line; std::getline(text, line);) tasks_.push_back(line);
    tasks_.emplace_back();  // a blank row between it and the board's screen
    return tasks_;
  }

  // The next step below or above, also from a frequency between steps.
  static std::uint32_t StepDown(std::uint32_t hz) {
    auto it = std::lower_bound(kSignalSteps.begin(), kSignalSteps.end(), hz);
    return it == kSignalSteps.begin() ? kSignalSteps.front() : *(it - 1);
  }
  static std::uint32_t StepUp(std::uint32_t hz) {
    auto it = std::upper_bound(kSignalSteps.begin(), kSignalSteps.end(), hz);
    return it == kSignalSteps.end() ? kSignalSteps.back() : *it;
  }

 private:
  // Cells a UTF-8 text takes: one per character.
  static std::size_t Width(const std::string& text) {
    return static_cast<std::size_t>(utf8::distance(text.begin(), text.end()));
  }

  // The lamps, the switches and the signal on row 0; returns the column after.
  int DrawCard(PanelSurface& s, const std::string& gap) {
    int col = 1;
    auto put = [&](const std::string& text, std::uint8_t attr) {
      s.Put(col, 0, text, attr);
      col += static_cast<int>(Width(text));
    };
    put("LEDs ", kLabel);
    const std::uint8_t lit = Card().LitMask();
    for (int n = 0; n < 8; ++n) put((lit >> n) & 1 ? "●" : "○", (lit >> n) & 1 ? kLampLit : kLampDark);
    put(gap + "Switches ", kLabel);
    const std::uint8_t on = Card().Switches();
    for (int n = 0; n < 8; ++n) put((on >> n) & 1 ? "1" : "0", (on >> n) & 1 ? kSwitchOn : kLampDark);
    put(gap + "Signal " + sim::FormatFrequency(Card().SignalHz()), kLabel);
    return col;
  }

  sim::Machine& machine_;
  // Asked of the machine each time: a host may build the machine again in
  // its place, with a card of its own.
  sim::IoCard& Card() const { return machine_.Card(); }
  std::string address_;
  bool tasks_shown_ = false;
  std::vector<std::string> tasks_;
  std::chrono::steady_clock::time_point tasks_written_{};
};

}  // namespace

std::unique_ptr<Panel> MakePanel(sim::Machine& machine, std::string address) {
  return std::make_unique<BoardPanel>(machine, std::move(address));
}

}  // namespace terminal
