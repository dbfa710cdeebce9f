// How a scenario file is read: one pass over the parser's events, which
// keeps the file's bounds and builds each step as its node ends. Shared with
// the tests, which hold the pass to a reading of yaml-cpp's own node tree.
#pragma once

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/mark.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "scenario/scenario.h"
#include "scenario/step_codec.h"
#include "yaml_fields.h"

namespace scenario::reading {

// A scenario is a few levels deep. Every node counts, an alias as all of
// what it names at each use; what aliases add has a bound of its own, so
// that a few lines which expand to millions of nodes stop early. Without
// aliases a file gives about a node for every few bytes; yaml-cpp, given
// some bad bytes (a lone ","), gives nodes without end.
constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kMaxNodes = 16'000'000;
constexpr std::size_t kMaxAliasNodes = 250'000;
constexpr std::size_t kMaxAliasText = 16u << 20;
constexpr std::size_t kSpareNodes = 1000;  // beyond one for each byte of the file

// Counts the events as they come and throws Invalid at the first past a
// bound, before anything is built on it.
class Bounds : public YAML::EventHandler {
 public:
  explicit Bounds(std::size_t text_bytes) : most_own_nodes_(text_bytes + kSpareNodes) {}
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override;
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override;
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override;
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value style) override;
  void OnSequenceEnd() override;
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value style) override;
  void OnMapEnd() override;

 private:
  struct Size {
    std::size_t nodes = 0, bytes = 0;
  };
  struct Anchor {
    bool done = false;
    Size size;
  };
  struct Opened {
    YAML::anchor_t anchor;
    Size before;
  };

  void Add(const YAML::Mark& mark, Size size);
  void Leaf(const YAML::Mark& mark, YAML::anchor_t anchor, std::size_t bytes);
  void Open(const YAML::Mark& mark, YAML::anchor_t anchor);
  void Close();
  void Named(YAML::anchor_t anchor, Size before);

  std::size_t most_own_nodes_;
  Size total_, aliased_;
  std::vector<Anchor> anchors_;
  std::vector<Opened> opened_;
};

// What a reading gives before the scenario's own checks.
struct Document {
  std::size_t documents = 0;
  int second_line = 0;  // where a second document starts
  Value root;           // undefined when the file has no document
  // True when the steps were read as the file went by; the root then holds
  // their list without its items.
  bool steps_read = false;
  std::vector<Step> steps;
  std::vector<int> step_lines;  // each step's node
  std::optional<InvalidYaml> step_error;  // the first, reported after the rest of the file's faults
  std::vector<InvalidYaml> warnings;
};

// One item of the steps list into doc, unless an earlier one failed.
void ReadStep(const Value& node, const std::string& file, Document* doc);

using Reader = Document (*)(const std::string& text, const std::string& file);
// The size cap, the checks of a whole scenario over what read gives, and
// every fault as "file:line: problem".
ParseResult ParseWith(Reader read, const std::string& text, const std::string& file);

}  // namespace scenario::reading
