/*
 * Turns a running machine's LED changes and log-file writes into a bounded list of timestamped,
 * labelled marks. Observers on the card and the disk feed the handlers, which drop repeats and add
 * what is left to the shared list. The position within the current log record is kept with the
 * list, so a cut of the list also resets it.
 */
#include "journal/timeline.h"

#include <algorithm>

#include "sim/card_text.h"
#include "sim/cp437.h"
#include "sim/disk.h"
#include "sim/io_card.h"

namespace journal {

namespace {

constexpr int kRecordLines = 9;  // the text, then the stamp's eight fields
constexpr std::size_t kMaxLabel = 80;

}  // namespace

void Marks::Add(Mark mark) {
  // The LEDs went through patterns within one instant: only the last shows.
  if (!marks_.empty() && mark.kind == Mark::kLeds && marks_.back().kind == Mark::kLeds &&
      marks_.back().time == mark.time) {
    marks_.back().label = std::move(mark.label);
    return;
  }
  marks_.push_back(std::move(mark));
  if (marks_.size() > kMaxMarks) {
    marks_.pop_front();
    ++dropped_;
  }
}

void Marks::CutAfter(sim::Nanos t) {
  while (!marks_.empty() && marks_.back().time > t) marks_.pop_back();
  // A full count makes the next log write open a new mark, even if the cut fell inside a record.
  log_lines_ = kRecordLines;
}

MarkCapture::MarkCapture(sim::Machine& machine, Marks& marks)
    : machine_(machine), marks_(marks), lit_(machine.Card().LitMask()) {
  card_id_ = machine.Card().AddObserver([this](const sim::CardChange& change) {
    // A zero bit in the port value is a lit LED: 0xFE gives 0x01.
    if (change.kind == sim::CardChange::kLeds) OnLeds(static_cast<std::uint8_t>(~change.value));
  });
  write_id_ = machine.Disk().AddWriteObserver([this](const sim::DiskWrite& write) { OnWrite(write); });
}

MarkCapture::~MarkCapture() {
  machine_.Card().RemoveObserver(card_id_);
  machine_.Disk().RemoveWriteObserver(write_id_);
}

void MarkCapture::OnLeds(std::uint8_t lit) {
  // The LED task writes the port at every toggle; a rewrite of the same
  // pattern shows nothing new.
  if (lit == lit_) return;
  lit_ = lit;
  marks_.Add({Mark::kLeds, machine_.Now(), "LEDs " + sim::FormatSwitchBits(lit)});
}

void MarkCapture::OnWrite(const sim::DiskWrite& write) {
  const char* data = write.data;
  const std::int32_t size = write.size;
  if (write.name != "logfil.txt" || size <= 0) return;
  int& lines = marks_.LogLinesOfLast();
  if (lines >= kRecordLines) {
    std::string label;
    // The limit counts bytes before each append, so a multi-byte character may pass 80 but is not
    // split.
    for (std::int32_t i = 0; i < size && data[i] != '\r' && data[i] != '\n' && label.size() < kMaxLabel; ++i) {
      const auto byte = static_cast<std::uint8_t>(data[i]);
      if (byte >= 0x20 && byte < 0x80) {
        label += static_cast<char>(byte);
      } else {
        label += sim::Cp437ToUtf8(byte);
      }
    }
    marks_.Add({Mark::kLog, machine_.Now(), label.empty() ? "a log record" : label});
    lines = 0;
  }
  // The text's newline makes this 1 and the eight stamp fields bring it to 9, so the following
  // write starts a record.
  lines += static_cast<int>(std::count(data, data + size, '\n'));
}

}  // namespace journal
