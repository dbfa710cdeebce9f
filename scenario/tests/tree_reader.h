// The reading the one pass is held to: a pass for the bounds, then
// yaml-cpp's node tree of the whole file, turned into the reader's nodes
// and read step by step at the end, as scenario files were once read.
#pragma once

#include <string>

#include "scenario/scenario.h"

namespace scenario_testing {

scenario::ParseResult ParseTextByTree(const std::string& text, const std::string& file);

// Where two readings differ (the error, the warnings, the scenario), or
// empty when they agree.
std::string Difference(const scenario::ParseResult& a, const scenario::ParseResult& b);

}  // namespace scenario_testing
