#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <type_traits>

#include "host/files.h"
#include "host/common_options.h"
#include "scenario/scenario.h"
#include "scenario/step_codec.h"
#include "scenario/text.h"
#include "yaml_fields.h"

namespace scenario {

namespace {

using namespace reading;

// A scenario is a few levels deep, a few hundred thousand nodes at most.
// yaml-cpp keeps one node for an alias and all its uses, where the parse
// below makes a copy each time: what counts is the size with every alias
// expanded, taken from the parser's events before any node is built.
constexpr std::size_t kMaxDepth = 64;
constexpr std::size_t kMaxNodes = 250'000;
constexpr std::size_t kMaxText = 16u << 20;

class ExpandedSize : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override { Leaf(mark, anchor, 0); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                const std::string& value) override {
    Leaf(mark, anchor, value.size());
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    if (anchor >= anchors_.size() || !anchors_[anchor].done) {
      throw Invalid{Line(mark), "an alias inside the node it names"};
    }
    Add(mark, anchors_[anchor].size);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    Open(mark, anchor);
  }
  void OnSequenceEnd() override { Close(); }
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    Open(mark, anchor);
  }
  void OnMapEnd() override { Close(); }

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

  static int Line(const YAML::Mark& mark) { return mark.is_null() ? 1 : mark.line + 1; }
  void Add(const YAML::Mark& mark, Size size) {
    total_.nodes += size.nodes;
    total_.bytes += size.bytes;
    if (total_.nodes > kMaxNodes || total_.bytes > kMaxText) {
      throw Invalid{Line(mark), "the file has more than " + std::to_string(kMaxNodes) + " nodes or " +
                                    host::SizeText(kMaxText) + " of text, each alias counted in full"};
    }
  }
  void Leaf(const YAML::Mark& mark, YAML::anchor_t anchor, std::size_t bytes) {
    const Size before = total_;
    Add(mark, {1, bytes});
    Named(anchor, before);
  }
  void Open(const YAML::Mark& mark, YAML::anchor_t anchor) {
    if (opened_.size() >= kMaxDepth) {
      throw Invalid{Line(mark), "lists and maps nested more than " + std::to_string(kMaxDepth) +
                                    " levels deep"};
    }
    if (anchor) {
      if (anchor >= anchors_.size()) anchors_.resize(anchor + 1);
      anchors_[anchor].done = false;
    }
    opened_.push_back({anchor, total_});
    Add(mark, {1, 0});
  }
  void Close() {
    const Opened node = opened_.back();
    opened_.pop_back();
    Named(node.anchor, node.before);
  }
  void Named(YAML::anchor_t anchor, Size before) {
    if (!anchor) return;
    if (anchor >= anchors_.size()) anchors_.resize(anchor + 1);
    anchors_[anchor] = {true, {total_.nodes - before.nodes, total_.bytes - before.bytes}};
  }

  Size total_;
  std::vector<Anchor> anchors_;
  std::vector<Opened> opened_;
};

void CheckExpandedSize(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  ExpandedSize size;
  while (parser.HandleNextDocument(size)) {
  }
}

// Steps with at: come first, in time order; a since: names an earlier mark.
void CheckOrder(const YAML::Node& steps, const std::vector<Step>& parsed) {
  std::vector<std::string> marks;
  bool started = false;
  sim::Nanos last_at = 0;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const Step& step = parsed[i];
    if (step.at) {
      if (started) Fail(steps[i], "at: only the steps before the first step without \"at\" take place during start-up");
      if (*step.at < last_at) Fail(steps[i], "at: the steps with \"at\" go in the order of their times");
      last_at = *step.at;
    } else {
      started = true;
    }
    const std::optional<std::string>* since = nullptr;
    std::visit(
        [&](const auto& a) {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, step::ExpectOutput> || std::is_same_v<A, step::WaitOutput>) {
            since = &a.check.since;
          } else if constexpr (std::is_same_v<A, step::ExpectPortBytes> ||
                               std::is_same_v<A, step::ExpectPortSequence>) {
            since = &a.since;
          } else if constexpr (std::is_same_v<A, step::Mark>) {
            if (std::find(marks.begin(), marks.end(), a.name) != marks.end()) {
              Fail(steps[i], "mark: \"" + a.name + "\" is marked twice");
            }
            marks.push_back(a.name);
          }
        },
        step.action);
    if (since && *since && std::find(marks.begin(), marks.end(), **since) == marks.end()) {
      Fail(steps[i], step.kind + ": since: no earlier step marks \"" + **since + "\"");
    }
  }
}

host::ClockTime Clock(const YAML::Node& node, const std::string& context) {
  return Parsed(node, context, "a date and time", std::string("is not ") + host::kClockForms,
                host::ParseClock);
}

void ParseBoard(const YAML::Node& node, sim::MachineConfig* board) {
  Fields f(node, "board", {"switches", "signal", "clock"});
  if (f.Has("switches")) board->switches_on = Bits(f.Get("switches"), "board: switches");
  if (f.Has("signal")) board->signal_hz = Frequency(f.Get("signal"), "board: signal");
  if (f.Has("clock")) host::ApplyClock(Clock(f.Get("clock"), "board: clock"), board);
}

// Each a text, stamped by the board's clock, or {text: ..., stamp: ...}.
std::vector<DiskRecord> Records(const YAML::Node& node, const std::string& context) {
  if (!node.IsSequence()) Fail(node, context + ": expected a list of texts");
  std::vector<DiskRecord> records;
  for (const YAML::Node& item : node) {
    DiskRecord record;
    YAML::Node text = item;
    if (item.IsMap()) {
      Fields f(item, context, {"text", "stamp"});
      text = f.Require("text");
      if (f.Has("stamp")) record.stamp = Clock(f.Get("stamp"), context + ": stamp");
    }
    record.text = Scalar(text, context, "a text");
    if (record.text.find_first_of("\r\n") != std::string::npos) {
      Fail(text, context + ": a record's text is one line");
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<DiskFile> ParseDisk(const YAML::Node& node) {
  if (!node.IsMap()) Fail(node, "disk: expected a map of file names");
  std::vector<DiskFile> files;
  for (const auto& entry : node) {
    DiskFile file;
    file.name = FileName(entry.first, "disk");
    file.line = LineOf(entry.first);
    for (const DiskFile& seen : files) {
      if (seen.name == file.name) Fail(entry.first, "disk: \"" + file.name + "\" given twice");
    }
    const std::string context = "disk: " + file.name;
    Fields f(entry.second, context, {"records", "text", "bytes-hex"});
    if (f.Has("records") + f.Has("text") + f.Has("bytes-hex") != 1) {
      Fail(entry.second, context + ": give one of records, text or bytes-hex");
    }
    if (f.Has("records")) {
      file.kind = DiskFile::Kind::kRecords;
      file.records = Records(f.Get("records"), context + ": records");
    } else if (f.Has("text")) {
      file.kind = DiskFile::Kind::kText;
      file.bytes = Scalar(f.Get("text"), context + ": text", "a text");
    } else {
      file.kind = DiskFile::Kind::kBytes;
      file.bytes = HexBytes(f.Get("bytes-hex"), context + ": bytes-hex");
    }
    files.push_back(std::move(file));
  }
  return files;
}

Scenario ParseDocument(const YAML::Node& root, const std::string& file, std::vector<InvalidYaml>* warnings) {
  Scenario s;
  s.file = file;
  s.name = std::filesystem::path(file).stem().string();
  if (!root.IsDefined() || root.IsNull()) {
    throw Invalid{1, "the file is empty; a scenario has name, board, disk and steps"};
  }
  // version and author as in other board simulators' scenario files: the
  // format's version (there is one) and a note.
  Fields f(root, "scenario", {"name", "version", "author", "board", "disk", "steps"});
  if (f.Has("name")) s.name = Scalar(f.Get("name"), "name", "a text");
  if (f.Has("version") && Scalar(f.Get("version"), "version", "a number") != "1") {
    Fail(f.Get("version"), "version: \"" + f.Get("version").Scalar() + "\" is not known; the format has version 1");
  }
  if (f.Has("author")) Scalar(f.Get("author"), "author", "a text");
  if (f.Has("board")) ParseBoard(f.Get("board"), &s.board);
  if (f.Has("disk")) s.disk = ParseDisk(f.Get("disk"));
  const YAML::Node steps = f.Require("steps");
  if (!steps.IsSequence()) Fail(steps, "steps: expected a list of steps");
  for (const YAML::Node& step : steps) s.steps.push_back(StepFromYaml(step, file, warnings));
  CheckOrder(steps, s.steps);
  return s;
}

}  // namespace

ParseResult ParseText(const std::string& text, const std::string& file) {
  ParseResult result;
  if (text.size() > kMaxScenarioBytes) {
    return {std::nullopt, file + ": the file is larger than " + host::SizeText(kMaxScenarioBytes), {}};
  }
  try {
    CheckExpandedSize(text);
    std::vector<YAML::Node> documents = YAML::LoadAll(text);
    if (documents.size() > 1) {
      throw Invalid{LineOf(documents[1]), "one scenario per file; a second document starts here"};
    }
    std::vector<InvalidYaml> warnings;
    result.scenario = ParseDocument(documents.empty() ? YAML::Node() : documents[0], file, &warnings);
    for (const InvalidYaml& w : warnings) {
      result.warnings.push_back(file + ":" + std::to_string(w.line) + ": warning: " + w.message);
    }
  } catch (const Invalid& e) {
    result.error = file + ":" + std::to_string(std::max(e.line, 1)) + ": " + e.message;
  } catch (const YAML::Exception& e) {
    result.error = file + ":" + std::to_string(e.mark.is_null() ? 1 : e.mark.line + 1) + ": " + e.msg;
  }
  return result;
}

ParseResult ParseFile(const std::string& path) {
  std::string text, problem;
  if (!host::ReadRegularFile(path, kMaxScenarioBytes, &text, &problem)) {
    return {std::nullopt, path + ": " + problem, {}};
  }
  return ParseText(text, path);
}

}  // namespace scenario
