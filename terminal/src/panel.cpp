#include "terminal/panel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include <utf8.h>

#include "journal/review_session.h"
#include "sim/card_text.h"
#include "sim/io_card.h"
#include "sim/machine.h"
#include "sim/scan_codes.h"
#include "sim/screen.h"
#include "sim/task_table.h"

namespace terminal {

namespace {

constexpr std::uint8_t kLabel = 0x07;
constexpr std::uint8_t kLampLit = 0x0C;   // bright red
constexpr std::uint8_t kLampDark = 0x08;  // dark grey
constexpr std::uint8_t kSwitchOn = 0x0F;
constexpr std::uint8_t kHint = 0x08;
constexpr std::uint8_t kReviewLabel = 0x0E;  // yellow: not the live board
constexpr std::uint8_t kNote = 0x0F;

// The task table is written again at most this often while it shows: often
// enough to read as live, rarely enough to cost nothing at full speed.
constexpr auto kTasksRefresh = std::chrono::milliseconds(100);

// F10 and F11 step the signal through these, in hertz.
constexpr std::array<std::uint32_t, 19> kSignalSteps = {
    0,    1,    2,    5,     10,    20,    50,     100,    200,   500,
    1000, 2000, 5000, 10000, 20000, 50000, 100000, 200000, 500000};

// The keys under review, and as few as say them where room is short.
constexpr const char* kReviewKeys = "\u2190\u2192 PgUp/PgDn ,. Home End  S-F11 live";
constexpr const char* kReviewKeysShort = "\u2190\u2192 ,. PgUp/Dn S-F11 live";

// A virtual instant as h:mm:ss.mmm.
std::string Clock(sim::Nanos t) {
  const long long ms = t / sim::kMillisecond;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", ms / 3'600'000, ms / 60'000 % 60,
                ms / 1000 % 60, ms % 1000);
  return text;
}

// The lines below the screen: the card's LEDs as lamps, its switches, the
// signal, and the keys that work them; under review, the card and the
// screen at the instant looked at.
class BoardPanel : public Panel {
 public:
  BoardPanel(sim::Machine& machine, std::string address, journal::ReviewSession* review)
      : machine_(machine), address_(std::move(address)), review_(review) {}

  int Height() const override { return 2; }

  std::uint64_t Version() const override {
    // Everything drawn, packed: it differs whenever the drawing would.
    const CardShown card = CardDrawn();
    return std::uint64_t{card.lit} | std::uint64_t{card.on} << 8 | std::uint64_t{card.hz} << 16 |
           ((review_version_ + (review_ ? review_->Version() : 0)) & 0xFFFF) << 48;
  }

  void Draw(PanelSurface& s) override {
    if (Reviewing()) {
      DrawCard(s, "   ");
      DrawReviewLine(s, 1, 0);
      return;
    }
    // The address takes the room of the wider gaps.
    int col = DrawCard(s, address_.empty() ? "   " : "  ");
    if (!address_.empty()) s.Put(col + 2, 0, address_, kLabel);
    if (!note_.empty()) {
      s.Put(1, 1, note_, kNote);
      return;
    }
    s.Put(1, 1, "F1-F8 flip  F9 press  F10/F11 signal  S-F11 review  S-F12 tasks  Ctrl-] off",
          kHint);
  }

  void DrawLine(PanelSurface& s) override {
    if (Reviewing()) {
      // The instant and the way back come first; the lamps where room is left.
      constexpr int kLamps = 5 + 8;  // "LEDs " and the eight
      const int col = DrawReviewLine(s, 0, 2 + kLamps);
      if (!Said().empty()) return;
      if (col + kLamps <= s.Width()) {
        s.Put(col, 0, "LEDs ", kLabel);
        DrawLamps(s, col + 5);
      }
      return;
    }
    int col = DrawCard(s, "  ");
    if (!note_.empty()) {
      s.Put(col + 2, 0, note_, kNote);
    } else if (address_.empty()) {
      s.Put(col + 2, 0, "F1-F8 F9 F10/F11 F12 Ctrl-]", kHint);
    } else {
      s.Put(col + 2, 0, address_, kLabel);
    }
  }

  bool HandleKey(const KeyAction& key) override {
    if (key.kind == KeyAction::kQuit) return false;
    if (!note_.empty()) Changed();
    note_.clear();
    if (key.kind == KeyAction::kReview) {
      if (Reviewing()) {
        Leave();
      } else {
        Enter();
      }
      return true;
    }
    if (Reviewing()) {
      ReviewKey(key);
      return true;
    }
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
    if (const journal::BoardView* view = Reviewed()) {
      return TaskLines("Tasks at " + Clock(view->time) + " under review (Shift-F12 hides them)",
                       sim::TaskTable(view->kernel, view->time) + "\n" + sim::KernelObjectsTable(view->kernel));
    }
    const auto now = std::chrono::steady_clock::now();
    if (!tasks_.empty() && now < tasks_written_ + kTasksRefresh) return tasks_;
    tasks_written_ = now;
    tasks_ = TaskLines("Tasks and kernel objects (Shift-F12 hides them)",
                       sim::TaskTable(machine_.Kernel(), machine_.Now()) + "\n" +
                           sim::KernelObjectsTable(machine_.Kernel()));
    return tasks_;
  }

  const sim::Screen* ShownScreen() const override {
    const journal::BoardView* view = Reviewed();
    if (!view) return nullptr;
    // Copied again only when the review moved, from here or elsewhere.
    if (screen_version_ != review_->Version()) {
      journal::CopyScreen(*view, screen_);
      screen_version_ = review_->Version();
    }
    return &screen_;
  }
  bool Reviewing() const override { return review_ && review_->Reviewing(); }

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

  struct CardShown {
    std::uint8_t lit, on;
    std::uint32_t hz;
  };
  const journal::BoardView* Reviewed() const { return review_ ? review_->Shown() : nullptr; }

  // The live card's, or the one under review.
  CardShown CardDrawn() const {
    if (const journal::BoardView* view = Reviewed()) {
      return {view->leds_lit, view->switches_on, view->signal_hz};
    }
    return {Card().LitMask(), Card().Switches(), Card().SignalHz()};
  }

  // The lamps, the switches and the signal on row 0; returns the column after.
  int DrawCard(PanelSurface& s, const std::string& gap) {
    int col = 1;
    auto put = [&](const std::string& text, std::uint8_t attr) {
      s.Put(col, 0, text, attr);
      col += static_cast<int>(Width(text));
    };
    const CardShown card = CardDrawn();
    put("LEDs ", kLabel);
    col = DrawLamps(s, col);
    put(gap + "Switches ", kLabel);
    for (int n = 0; n < 8; ++n) put((card.on >> n) & 1 ? "1" : "0", (card.on >> n) & 1 ? kSwitchOn : kLampDark);
    put(gap + "Signal " + sim::FormatFrequency(card.hz), kLabel);
    return col;
  }

  // The eight lamps from col; returns the column after.
  int DrawLamps(PanelSurface& s, int col) {
    const std::uint8_t lit = CardDrawn().lit;
    for (int n = 0; n < 8; ++n, ++col) s.Put(col, 0, (lit >> n) & 1 ? "●" : "○", (lit >> n) & 1 ? kLampLit : kLampDark);
    return col;
  }

  // text in at most cells, cut with an ellipsis where it does not fit.
  static std::string Fitted(const std::string& text, int cells) {
    if (cells <= 0) return {};
    if (static_cast<int>(Width(text)) <= cells) return text;
    auto end = text.begin();
    utf8::unchecked::advance(end, cells - 1);
    return std::string(text.begin(), end) + "…";
  }

  static std::vector<std::string> TaskLines(const std::string& heading, const std::string& table) {
    std::vector<std::string> lines = {heading, ""};
    std::istringstream text(table);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    lines.emplace_back();  // a blank row between it and the board's screen
    return lines;
  }

  // What the review line says after the instants: what went wrong, or what
  // the replay found; empty: the keys.
  std::string Said() const {
    if (!note_.empty()) return note_;
    const journal::BoardView* view = review_->Shown();
    return view ? view->diverged : std::string();
  }

  // "review 0:12:03.250 (live 0:15:00.000)" on row, then what was said, cut
  // to the width, or the keys, the short ones where the long and reserve
  // columns after them do not fit; returns the column after the keys.
  int DrawReviewLine(PanelSurface& s, int row, int reserve) {
    const journal::BoardView* view = review_->Shown();
    const std::string at = "review " + Clock(view ? view->time : review_->End()) + " (live " +
                           Clock(review_->End()) + ")";
    s.Put(1, row, at, kReviewLabel);
    const int col = 1 + static_cast<int>(Width(at)) + 2;
    const int room = s.Width() - col;
    if (const std::string said = Said(); !said.empty()) {
      s.Put(col, row, Fitted(said, room), kNote);
      return s.Width();
    }
    const std::string shown =
        static_cast<int>(Width(kReviewKeys)) + reserve <= room ? kReviewKeys : kReviewKeysShort;
    s.Put(col, row, shown, kHint);
    return col + static_cast<int>(Width(shown)) + 2;
  }

  void Changed() { ++review_version_; }

  void Enter() {
    Changed();
    if (!review_) {
      note_ = "this run keeps no journal, so it cannot be reviewed";
      return;
    }
    std::string error;
    if (!review_->Pause(&error)) note_ = "cannot review: " + error;
  }

  void Leave() {
    Changed();
    review_->GoLive();
  }

  void ReviewKey(const KeyAction& key) {
    Changed();
    std::string error;
    std::optional<const journal::BoardView*> moved;
    if (key.kind == KeyAction::kScan) {
      switch (key.code) {
        case sim::scan::kLeft: moved = review_->StepInputs(-1, &error); break;
        case sim::scan::kRight: moved = review_->StepInputs(1, &error); break;
        case sim::scan::kPgUp: moved = review_->StepTime(-sim::kSecond, &error); break;
        case sim::scan::kPgDn: moved = review_->StepTime(sim::kSecond, &error); break;
        case sim::scan::kHome: moved = review_->Seek(0, &error); break;
        case sim::scan::kEnd: moved = review_->Seek(review_->End(), &error); break;
        default: break;
      }
    } else if (key.kind == KeyAction::kChar && (key.code == ',' || key.code == '.')) {
      moved = review_->StepEvents(key.code == ',' ? -1 : 1, &error);
    } else if (key.kind == KeyAction::kTasks) {
      tasks_shown_ = !tasks_shown_;
      tasks_.clear();
      return;
    }
    if (!moved) {
      note_ = IsPanelKey(key) ? "the card is the live board's: S-F11 goes live first"
                              : "keys reach the live board only: S-F11 goes live";
      return;
    }
    if (!*moved) {
      note_ = error;
      return;
    }
    // Stepped by event, the line says which event it was.
    if (key.kind == KeyAction::kChar && !(*moved)->event.empty()) {
      note_ = "event " + std::to_string((*moved)->event_index) + ": " + (*moved)->event;
    }
  }

  static bool IsPanelKey(const KeyAction& key) {
    return key.kind == KeyAction::kScan &&
           ((key.code >= kScanF1 && key.code <= kScanF10) || key.code == kScanF11 || key.code == kScanShiftF9);
  }

  sim::Machine& machine_;
  // Asked of the machine each time: a host may build the machine again in
  // its place, with a card of its own.
  sim::IoCard& Card() const { return machine_.Card(); }
  std::string address_;
  journal::ReviewSession* review_;
  bool tasks_shown_ = false;
  std::vector<std::string> tasks_;
  std::chrono::steady_clock::time_point tasks_written_{};
  // The screen under review, as last copied from the session's view.
  mutable sim::Screen screen_;
  mutable std::uint64_t screen_version_ = ~std::uint64_t{0};
  std::uint64_t review_version_ = 0;
  std::string note_;  // said once, until the next key
};

}  // namespace

std::unique_ptr<Panel> MakePanel(sim::Machine& machine, std::string address, journal::ReviewSession* review) {
  return std::make_unique<BoardPanel>(machine, std::move(address), review);
}

}  // namespace terminal
