#include "host/panel.h"

namespace host {

namespace {

// Until the board has its own panel: how to get out.
class HintPanel : public Panel {
 public:
  int Height() const override { return 1; }
  std::uint64_t Version() const override { return 0; }
  void Draw(PanelSurface& surface) override {
    surface.Put(0, 0, " Ctrl-] stops the simulation", 0x08);
  }
};

}  // namespace

std::unique_ptr<Panel> MakePanel(sim::Machine&, const Options&) {
  return std::make_unique<HintPanel>();
}

}  // namespace host
