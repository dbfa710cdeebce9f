// Arbitrary bytes as a CSV of times and frequencies: the reader gives
// changes or an error, never a crash, a hang or memory without bound.
#include "waveform_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzwave::Exercise(host::ParseFrequencyCsv, data, size, "fuzz.csv");
  return 0;
}
