// Arbitrary bytes as a value change dump: the reader gives changes or an
// error, never a crash, a hang or memory without bound.
#include "waveform_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzwave::Exercise(host::ParseVcd, data, size, "fuzz.vcd");
  return 0;
}
