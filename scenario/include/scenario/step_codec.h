// Each step of a scenario, read from its YAML and written as it: the reader,
// the session recorder and the explorer's reproducers all go through here,
// so that every step has one written form and whatever is written reads
// back as the same step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scenario/scenario.h"

namespace scenario {

namespace reading {
class Value;  // a node of the file, as the reader builds it from the parser's events
}

// What a file gets wrong, and on which line (from 1; 0: unknown).
struct InvalidYaml {
  int line;
  std::string message;
};

// One item of a scenario's steps list: a map of the step's key and value,
// perhaps with "at: TIME" beside. scenario_file: where the files a step
// names are found. Throws InvalidYaml; what reads but is likely a slip goes
// to warnings, if given.
Step StepFromYaml(const reading::Value& node, const std::string& scenario_file,
                  std::vector<InvalidYaml>* warnings = nullptr);

// The step on one line, as a steps list has it after "- ":
// "press-button: {count: 3, bounce: true}", or with its instant,
// "{type: \"v\\r\", at: 5ms}". Fields at their defaults are left out.
std::string ToYaml(const Action& action);
std::string ToYaml(const Step& step);

// "1MHz", "100kHz", "2500Hz", "0": a frequency as steps and the board have it.
std::string FrequencyYaml(std::uint32_t hz);

}  // namespace scenario
