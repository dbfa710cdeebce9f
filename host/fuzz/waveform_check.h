// What any bytes read as a waveform must give: changes in time order within
// the card's ranges and the reader's limits, or an error that names the file
// and a line, printable as it is. Small limits, so that short inputs reach
// them too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/common_options.h"
#include "host/waveform.h"

namespace fuzzwave {

inline void Check(bool holds) {
  if (!holds) __builtin_trap();
}

constexpr host::WaveformLimits kLimits{200, 40};

template <class Parse>
void Exercise(Parse parse, const std::uint8_t* data, std::size_t size, const std::string& file) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<host::Waveform> read = parse(text, file, &error, kLimits);
  if (!read) {
    // "file:line: problem", the line a number from 1.
    Check(error.rfind(file + ":", 0) == 0);
    const std::size_t digits = error.find_first_not_of("0123456789", file.size() + 1);
    Check(digits != std::string::npos && digits > file.size() + 1 && error[file.size() + 1] != '0');
    Check(error.compare(digits, 2, ": ") == 0 && error.size() > digits + 2);
    // Whatever it quotes of the file, escaped: one line, no control bytes.
    for (char c : error) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    return;
  }
  // The signal's start and its stop after the last edge come on top.
  Check(read->size() <= kLimits.changes + 2);
  sim::Nanos last = 0;
  for (const host::WaveformChange& c : *read) {
    Check(c.time >= last && c.time <= host::kMaxDuration);
    last = c.time;
    switch (c.kind) {
      case host::WaveformChange::kSignal:
        Check(c.n == 0 && c.value <= 10'000'000);
        break;
      case host::WaveformChange::kSwitch:
        Check(c.n >= 0 && c.n <= 7 && c.value <= 1);
        break;
      case host::WaveformChange::kButton:
        Check(c.n == 0 && c.value == 0);
        break;
      default:
        Check(false);
    }
  }
  // The same bytes read the same again.
  std::string again_error;
  Check(parse(text, file, &again_error, kLimits) == read);
}

}  // namespace fuzzwave
