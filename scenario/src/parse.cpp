/*
 * Reads a scenario from YAML in one pass and reports faults with the file and line. The parser
 * sends its events to OnePass, which first has Bounds count each node and then builds values,
 * turning the items of the steps list into steps as they end. What it gathers goes into a
 * Document, from which Assemble makes the scenario after the checks that need the whole file.
 * ParseWith runs the two in that order and turns what they throw into messages; ParseFile and
 * ParseText lead into it.
 */
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <filesystem>
#include <istream>
#include <memory>
#include <streambuf>
#include <type_traits>
#include <unordered_set>

#include "host/files.h"
#include "host/common_options.h"
#include "scenario/scenario.h"
#include "scenario/step_codec.h"
#include "scenario/text.h"
#include "reader.h"
#include "yaml_fields.h"

namespace scenario {

namespace {

using namespace reading;

int MarkLine(const YAML::Mark& mark) { return mark.is_null() ? 0 : mark.line + 1; }
int ErrorLine(const YAML::Mark& mark) { return mark.is_null() ? 1 : mark.line + 1; }

// Steps with at: come first, in time order; a since: names an earlier mark.
void CheckOrder(const std::vector<int>& lines, const std::vector<Step>& parsed) {
  std::unordered_set<std::string> marks;
  bool started = false;
  sim::Nanos last_at = 0;
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    const Step& step = parsed[i];
    if (step.at) {
      if (started) {
        throw Invalid{lines[i], "at: only the steps before the first step without \"at\" take place during start-up"};
      }
      // Equal times are allowed; just a step back in time is refused.
      if (*step.at < last_at) throw Invalid{lines[i], "at: the steps with \"at\" go in the order of their times"};
      last_at = *step.at;
    } else {
      started = true;
    }
    // Points into the step itself, and stays null for the kinds of step that have no since.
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
            // The insert fails on a name already there, which finds the duplicate without a second
            // lookup.
            if (!marks.insert(a.name).second) throw Invalid{lines[i], "mark: \"" + a.name + "\" is marked twice"};
          }
        },
        step.action);
    // The set holds the marks of the steps gone through so far, so a since that names a later mark
    // fails as well.
    if (since && *since && !marks.contains(**since)) {
      throw Invalid{lines[i], step.kind + ": since: no earlier step marks \"" + **since + "\""};
    }
  }
}

host::ClockTime Clock(const Value& node, const std::string& context) {
  return Parsed(node, context, "a date and time", std::string("is not ") + host::kClockForms,
                host::ParseClock);
}

// A key that is not given leaves the board's value as it was.
void ParseBoard(const Value& node, sim::MachineConfig* board) {
  Fields f(node, "board", {"switches", "signal", "clock"});
  if (f.Has("switches")) board->switches_on = Bits(f.Get("switches"), "board: switches");
  if (f.Has("signal")) board->signal_hz = Frequency(f.Get("signal"), "board: signal");
  if (f.Has("clock")) host::ApplyClock(Clock(f.Get("clock"), "board: clock"), board);
}

// Each a text, stamped by the board's clock, or {text: ..., stamp: ...}.
std::vector<DiskRecord> Records(const Value& node, const std::string& context) {
  if (!node.IsSequence()) Fail(node, context + ": expected a list of texts");
  std::vector<DiskRecord> records;
  for (const Value& item : node.Items()) {
    DiskRecord record;
    // A plain item is itself the text; for a map it is replaced by the item's text field.
    Value text = item;
    if (item.IsMap()) {
      Fields f(item, context, {"text", "stamp"});
      text = f.Require("text");
      if (f.Has("stamp")) record.stamp = Clock(f.Get("stamp"), context + ": stamp");
    }
    record.text = Scalar(text, context, "a text");
    // A line break would split the record, as the log format ends the text at its first one.
    if (record.text.find_first_of("\r\n") != std::string::npos) {
      Fail(text, context + ": a record's text is one line");
    }
    records.push_back(std::move(record));
  }
  return records;
}

std::vector<DiskFile> ParseDisk(const Value& node) {
  if (!node.IsMap()) Fail(node, "disk: expected a map of file names");
  std::vector<DiskFile> files;
  for (const auto& entry : node.MapEntries()) {
    DiskFile file;
    file.name = FileName(entry.first, "disk");
    file.line = LineOf(entry.first);
    // The second of two equal names is the one reported, at its own line.
    for (const DiskFile& seen : files) {
      if (seen.name == file.name) Fail(entry.first, "disk: \"" + file.name + "\" given twice");
    }
    const std::string context = "disk: " + file.name;
    Fields f(entry.second, context, {"records", "text", "bytes-hex"});
    // The three tests add up as 0 or 1, so the sum refuses a file with no content as well as one
    // with two kinds.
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

// Takes the document by reference to move its steps out, so the document is used up afterwards.
// The order of the checks decides which of several faults is reported.
Scenario Assemble(Document& doc, const std::string& file) {
  if (doc.documents > 1) throw Invalid{doc.second_line, "one scenario per file; a second document starts here"};
  Scenario s;
  s.file = file;
  // The default name, so "tests/boot.yaml" is called "boot" unless the file gives a name.
  s.name = std::filesystem::path(file).stem().string();
  const Value& root = doc.root;
  // Undefined when the file has no document, null when its document is empty.
  if (!root.IsDefined() || root.IsNull()) {
    throw Invalid{1, "the file is empty; a scenario has name, board, disk and steps"};
  }
  // version and author as in other board simulators' scenario files: the
  // format's version (there is one) and a note.
  Fields f(root, "scenario", {"name", "version", "author", "board", "disk", "steps"});
  if (f.Has("name")) s.name = Scalar(f.Get("name"), "name", "a text");
  // Compared as text, so "1.0" is refused too.
  if (f.Has("version") && Scalar(f.Get("version"), "version", "a number") != "1") {
    Fail(f.Get("version"), "version: \"" + f.Get("version").Scalar() + "\" is not known; the format has version 1");
  }
  if (f.Has("author")) Scalar(f.Get("author"), "author", "a text");
  if (f.Has("board")) ParseBoard(f.Get("board"), &s.board);
  if (f.Has("disk")) s.disk = ParseDisk(f.Get("disk"));
  const Value steps = f.Require("steps");
  if (!steps.IsSequence()) Fail(steps, "steps: expected a list of steps");
  // Steps are still in the list when the reader did not take them as they went by, for instance
  // when steps is an alias of a list anchored earlier.
  if (!doc.steps_read) {
    for (const Value& step : steps.Items()) ReadStep(step, file, &doc);
  }
  // Thrown after the checks of the other fields, so a fault in the board or disk is reported
  // before one in a step.
  if (doc.step_error) throw *doc.step_error;
  // Has to come before the move, and after the error check: it relies on one line for each step.
  CheckOrder(doc.step_lines, doc.steps);
  s.steps = std::move(doc.steps);
  return s;
}

// The file's text as a stream, not copied.
class TextBuffer : public std::streambuf {
 public:
  // setg wants a char pointer, but the text is just read. The string must outlive the buffer; at
  // its end the base class reports end of file.
  explicit TextBuffer(const std::string& text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

// Builds the nodes of the first document from the events, and each item of
// its steps list as it ends, straight into a step: the list itself keeps
// none. Anchored nodes are kept for their aliases, which share them. The
// faults of the scenario wait in the document for the end of the file, so
// that a fault of the YAML further on is still the one reported.
class OnePass : public Bounds {
 public:
  // Keeps a reference to the file name and a pointer to the document, so both must outlive the
  // pass.
  OnePass(const std::string& file, std::size_t text_size, Document* doc)
      : Bounds(text_size), file_(file), text_size_(text_size), doc_(doc) {}

  void OnDocumentStart(const YAML::Mark&) override { ++doc_->documents; }
  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    // Bounds comes first in each handler, so that a node past a limit throws before memory is
    // spent on it.
    Bounds::OnNull(mark, anchor);
    if (Building(mark)) Done(Leaf(Value::Type::kNull, mark, {}, false), anchor);
  }
  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    Bounds::OnScalar(mark, tag, anchor, value);
    // yaml-cpp gives a plain scalar without a tag the tag "?" and a quoted one "!", which tells 1
    // from "1".
    if (Building(mark)) Done(Leaf(Value::Type::kScalar, mark, value, tag == "?"), anchor);
  }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Bounds::OnAlias(mark, anchor);
    // The index holds a finished value, since Bounds::OnAlias has thrown for an anchor that is
    // unknown or still open.
    if (Building(mark)) Attach(anchors_[anchor]);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value style) override {
    Bounds::OnSequenceStart(mark, tag, anchor, style);
    if (Building(mark)) Start(Value::Type::kSequence, mark, anchor);
  }
  void OnSequenceEnd() override {
    Bounds::OnSequenceEnd();
    // An end event has no mark for Building, so the count is tested here. Nodes of a second
    // document were not pushed, and End must not pop for them.
    if (doc_->documents == 1) End();
  }
  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value style) override {
    Bounds::OnMapStart(mark, tag, anchor, style);
    if (Building(mark)) Start(Value::Type::kMap, mark, anchor);
  }
  void OnMapEnd() override {
    Bounds::OnMapEnd();
    if (doc_->documents == 1) End();
  }

 private:
  struct Open {
    std::shared_ptr<Value::Data> data;
    YAML::anchor_t anchor;
    bool steps;  // the steps list: its items go to ReadStep
  };

  // Only the first document is built; of a second, where it starts.
  bool Building(const YAML::Mark& mark) {
    if (doc_->documents == 1) return true;
    // Set at the first event of the second document and kept from then on.
    if (!second_seen_) doc_->second_line = MarkLine(mark);
    second_seen_ = true;
    return false;
  }
  static Value Leaf(Value::Type type, const YAML::Mark& mark, const std::string& text, bool plain) {
    auto data = std::make_shared<Value::Data>();
    data->type = type;
    data->plain = plain;
    data->line = MarkLine(mark);
    data->text = text;
    return Value(std::move(data));
  }
  void Start(Value::Type type, const YAML::Mark& mark, YAML::anchor_t anchor) {
    auto data = std::make_shared<Value::Data>();
    data->type = type;
    data->line = MarkLine(mark);
    // Decided before the push, while the root map is still the only open node.
    const bool steps = type == Value::Type::kSequence && StepsStart();
    if (steps) Reserve();
    open_.push_back({std::move(data), anchor, steps});
  }
  // The value of the root's first "steps".
  bool StepsStart() {
    if (doc_->steps_read || open_.size() != 1 || open_[0].data->type != Value::Type::kMap) return false;
    const std::vector<Value>& items = open_[0].data->items;
    // A map's items are key, value, key, value, so an odd count means that the last one is a key
    // whose value starts now: name, its text and "steps" make 3.
    return items.size() % 2 == 1 && items.back().IsScalar() && items.back().Scalar() == "steps";
  }
  void Reserve() {
    // Room for as many steps as the file could hold at 8 bytes each (to 4M
    // of them): only the pages written take memory, and the list is never
    // copied to grow, which would hold it twice.
    constexpr std::size_t kMostReserved = std::size_t{1} << 22;
    // A text of 800 bytes reserves room for 100 steps.
    doc_->steps.reserve(std::min(text_size_ / 8, kMostReserved));
  }
  void End() {
    Open node = std::move(open_.back());
    // Popped before Done, which attaches the value to whatever is then last: its parent.
    open_.pop_back();
    // Set for an empty list too, and from then on a second "steps" key is built as an ordinary
    // list.
    if (node.steps) doc_->steps_read = true;
    Done(Value(std::move(node.data)), node.anchor);
  }
  void Done(Value value, YAML::anchor_t anchor) {
    // Anchor 0 means that the node has none. The copy kept for aliases shares the node's data.
    if (anchor) {
      if (anchor >= anchors_.size()) anchors_.resize(anchor + 1);
      anchors_[anchor] = value;
    }
    Attach(std::move(value));
  }
  // With nothing open the value is the root; inside the steps list it becomes a step and is not
  // stored; elsewhere it joins its parent's items.
  void Attach(Value value) {
    if (open_.empty()) {
      doc_->root = std::move(value);
    } else if (open_.back().steps) {
      ReadStep(value, file_, doc_);
    } else {
      open_.back().data->items.push_back(std::move(value));
    }
  }

  const std::string& file_;
  std::size_t text_size_;
  Document* doc_;
  bool second_seen_ = false;
  std::vector<Open> open_;
  std::vector<Value> anchors_;
};

Document ReadOnePass(const std::string& text, const std::string& file) {
  TextBuffer buffer(text);
  std::istream in(&buffer);
  YAML::Parser parser(in);
  Document doc;
  OnePass pass(file, text.size(), &doc);
  // Goes on past the first document, so that a second one is counted and YAML faults further on
  // still throw.
  while (parser.HandleNextDocument(pass)) {
  }
  return doc;
}

}  // namespace

ParseResult ParseText(const std::string& text, const std::string& file) {
  return ParseWith(ReadOnePass, text, file);
}

namespace reading {

void Bounds::OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) { Leaf(mark, anchor, 0); }

void Bounds::OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                      const std::string& value) {
  Leaf(mark, anchor, value.size());
}

void Bounds::OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) {
  // An anchor counts as done once its node has closed, so a node that names itself stops here.
  if (anchor >= anchors_.size() || !anchors_[anchor].done) {
    throw Invalid{ErrorLine(mark), "an alias inside the node it names"};
  }
  const Size size = anchors_[anchor].size;
  // Added before the call to Add, which takes aliased nodes off the total to find the file's own;
  // the other way round, an alias would count as nodes written out.
  aliased_.nodes += size.nodes;
  aliased_.bytes += size.bytes;
  if (aliased_.nodes > kMaxAliasNodes || aliased_.bytes > kMaxAliasText) {
    throw Invalid{ErrorLine(mark), "the file's aliases repeat more than " + std::to_string(kMaxAliasNodes) +
                                       " nodes or " + host::SizeText(kMaxAliasText) +
                                       " of text, each use counted in full"};
  }
  // Counted into the total too, so that an anchor around aliases has its full size: a list of ten
  // aliases to a node of 10 counts as 101.
  Add(mark, size);
}

void Bounds::OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                             YAML::EmitterStyle::value) {
  Open(mark, anchor);
}
void Bounds::OnSequenceEnd() { Close(); }
void Bounds::OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                        YAML::EmitterStyle::value) {
  Open(mark, anchor);
}
void Bounds::OnMapEnd() { Close(); }

void Bounds::Add(const YAML::Mark& mark, Size size) {
  total_.nodes += size.nodes;
  total_.bytes += size.bytes;
  if (total_.nodes > kMaxNodes) {
    throw Invalid{ErrorLine(mark), "the file has more than " + std::to_string(kMaxNodes) +
                                       " nodes, each alias counted in full"};
  }
  // Checks the nodes written out, without aliases, against the size of the text plus some spare.
  if (total_.nodes - aliased_.nodes > most_own_nodes_) {
    throw Invalid{ErrorLine(mark), "the parser gives more nodes than the file has bytes; is it YAML?"};
  }
}

void Bounds::Leaf(const YAML::Mark& mark, YAML::anchor_t anchor, std::size_t bytes) {
  // Taken before Add, so that the leaf counts in its own size.
  const Size before = total_;
  Add(mark, {1, bytes});
  Named(anchor, before);
}

void Bounds::Open(const YAML::Mark& mark, YAML::anchor_t anchor) {
  // Tested before the push, so kMaxDepth levels may be open and the next one fails.
  if (opened_.size() >= kMaxDepth) {
    throw Invalid{ErrorLine(mark), "lists and maps nested more than " + std::to_string(kMaxDepth) +
                                       " levels deep"};
  }
  if (anchor) {
    if (anchor >= anchors_.size()) anchors_.resize(anchor + 1);
    anchors_[anchor].done = false;
  }
  // Keeps the total from before this node; Close subtracts it to get the size of the node with all
  // it holds.
  opened_.push_back({anchor, total_});
  Add(mark, {1, 0});
}

void Bounds::Close() {
  const Opened node = opened_.back();
  opened_.pop_back();
  Named(node.anchor, node.before);
}

void Bounds::Named(YAML::anchor_t anchor, Size before) {
  if (!anchor) return;
  if (anchor >= anchors_.size()) anchors_.resize(anchor + 1);
  // With 5 nodes before and 15 now, the anchor stands for 10.
  anchors_[anchor] = {true, {total_.nodes - before.nodes, total_.bytes - before.bytes}};
}

void ReadStep(const Value& node, const std::string& file, Document* doc) {
  // After the first fault the remaining items are passed over, so that fault is the one kept.
  if (doc->step_error) return;
  try {
    doc->steps.push_back(StepFromYaml(node, file, &doc->warnings));
    // Reached when the step was read without a fault, which keeps the two lists the same length.
    doc->step_lines.push_back(node.Line());
  } catch (const Invalid& e) {
    doc->step_error = e;
  }
}

ParseResult ParseWith(Reader read, const std::string& text, const std::string& file) {
  ParseResult result;
  // Tested before any parsing; this message has no line, as it is about the whole file.
  if (text.size() > kMaxScenarioBytes) {
    return {std::nullopt, file + ": the file is larger than " + host::SizeText(kMaxScenarioBytes), {}};
  }
  try {
    Document doc = read(text, file);
    result.scenario = Assemble(doc, file);
    // Reached when Assemble succeeds, so a scenario that fails gives its error without the
    // warnings.
    for (const InvalidYaml& w : doc.warnings) {
      result.warnings.push_back(file + ":" + std::to_string(w.line) + ": warning: " + w.message);
    }
  } catch (const Invalid& e) {
    result.error = file + ":" + std::to_string(std::max(e.line, 1)) + ": " + e.message;
  } catch (const YAML::Exception& e) {
    // Uses msg because what() would add yaml-cpp's own form of the position.
    result.error = file + ":" + std::to_string(ErrorLine(e.mark)) + ": " + e.msg;
  }
  return result;
}

}  // namespace reading

// The limit is passed to the read as well. The path then serves as the file name in messages and
// gives the scenario its default name.
ParseResult ParseFile(const std::string& path) {
  std::string text, problem;
  if (!host::ReadRegularFile(path, kMaxScenarioBytes, &text, &problem)) {
    return {std::nullopt, path + ": " + problem, {}};
  }
  return ParseText(text, path);
}

}  // namespace scenario
