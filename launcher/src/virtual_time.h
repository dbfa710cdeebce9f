// An instant or a span of virtual time as the launcher's messages give it:
// "12.345 s".
#pragma once

#include <cstdio>
#include <string>

#include "sim/time.h"

namespace launcher {

inline std::string VirtualTime(sim::Nanos t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(t) / sim::kSecond);
  return text;
}

}  // namespace launcher
