#include <utf8.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <type_traits>

#include "host/files.h"
#include "host/common_options.h"
#include "host/typed_keys.h"
#include "host/waveform.h"
#include "key_names.h"
#include "scenario/scenario.h"
#include "sim/card_text.h"
#include "sim/cp437.h"
#include "scenario/text.h"

namespace scenario {

namespace {

struct Invalid {
  int line;
  std::string message;
};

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

int LineOf(const YAML::Node& node) {
  const YAML::Mark mark = node.Mark();
  return mark.is_null() ? 0 : mark.line + 1;
}

[[noreturn]] void Fail(const YAML::Node& at, const std::string& message) {
  throw Invalid{LineOf(at), message};
}

template <class Names>
std::string List(const Names& names) {
  std::string out;
  for (std::string_view n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// A map whose keys must come from a fixed set, each at most once.
class Fields {
 public:
  Fields(const YAML::Node& map, const std::string& context,
         std::initializer_list<std::string_view> allowed)
      : map_(map), context_(context) {
    if (!map.IsMap()) Fail(map, context + ": expected a map of " + List(allowed));
    for (const auto& entry : map) {
      const YAML::Node& key = entry.first;
      if (!key.IsScalar()) Fail(key, context + ": a key must be a plain name");
      const std::string name = key.Scalar();
      if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
        Fail(key, context + ": unknown key \"" + name + "\" (expected " + List(allowed) + ")");
      }
      for (const auto& seen : entries_) {
        if (seen.name == name) Fail(key, context + ": \"" + name + "\" given twice");
      }
      entries_.push_back({name, key, entry.second});
    }
  }

  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  // The value, or an undefined node when the key is absent.
  YAML::Node Get(std::string_view name) const {
    const Entry* e = Find(name);
    return e ? e->value : YAML::Node(YAML::NodeType::Undefined);
  }
  YAML::Node Require(std::string_view name) const {
    const Entry* e = Find(name);
    if (!e) Fail(map_, context_ + ": missing \"" + std::string(name) + "\"");
    return e->value;
  }
  const YAML::Node& Map() const { return map_; }
  const std::string& Context() const { return context_; }

 private:
  struct Entry {
    std::string name;
    YAML::Node key, value;
  };
  const Entry* Find(std::string_view name) const {
    for (const Entry& e : entries_) {
      if (e.name == name) return &e;
    }
    return nullptr;
  }

  YAML::Node map_;
  std::string context_;
  std::vector<Entry> entries_;
};

std::string Scalar(const YAML::Node& node, const std::string& context, std::string_view what) {
  if (!node.IsScalar()) Fail(node, context + ": expected " + std::string(what));
  return node.Scalar();
}

std::uint32_t Whole(const YAML::Node& node, const std::string& context, std::uint32_t min,
                    std::uint32_t max) {
  const std::string text = Scalar(node, context, "a number");
  std::optional<std::uint32_t> value = ParseWhole(text, max);
  if (!value || *value < min) {
    Fail(node, context + ": \"" + text + "\" is not a number from " + std::to_string(min) +
                   " to " + std::to_string(max));
  }
  return *value;
}

int Integer(const YAML::Node& node, const std::string& context) {
  const std::string text = Scalar(node, context, "a whole number");
  int value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    Fail(node, context + ": \"" + text + "\" is not a whole number");
  }
  return value;
}

bool Boolean(const YAML::Node& node, const std::string& context) {
  const std::string text = Scalar(node, context, "true or false");
  if (text == "true") return true;
  if (text == "false") return false;
  Fail(node, context + ": \"" + text + "\" is not true or false");
}

// A scalar through parse, or a failure saying what the text is not.
template <class Parse>
auto Parsed(const YAML::Node& node, const std::string& context, std::string_view wanted,
            std::string_view problem, Parse parse) {
  const std::string text = Scalar(node, context, wanted);
  auto value = parse(text);
  if (!value) Fail(node, context + ": \"" + text + "\" " + std::string(problem));
  return *value;
}

sim::Nanos Duration(const YAML::Node& node, const std::string& context) {
  return Parsed(node, context, "a duration such as 250ms",
                std::string("is not ") + host::kDurationForms, host::ParseDuration);
}

std::uint8_t Bits(const YAML::Node& node, const std::string& context) {
  return Parsed(node, context, "eight digits 0 or 1", "is not eight digits 0 or 1, number 0 first",
                sim::ParseSwitchBits);
}

std::uint32_t Frequency(const YAML::Node& node, const std::string& context) {
  return Parsed(node, context, "a frequency such as 100kHz",
                std::string("is not ") + sim::kFrequencyForms, sim::ParseFrequency);
}

std::vector<std::string> Texts(const YAML::Node& node, const std::string& context) {
  if (!node.IsSequence()) Fail(node, context + ": expected a list of texts");
  std::vector<std::string> texts;
  for (const YAML::Node& item : node) texts.push_back(Scalar(item, context, "a text"));
  return texts;
}

std::string HexBytes(const YAML::Node& node, const std::string& context) {
  const std::string text = Scalar(node, context, "hex bytes such as \"53 79\"");
  std::string bytes;
  std::size_t i = 0;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\n' || text[i] == '\t') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size() || digit(text[i]) < 0 || digit(text[i + 1]) < 0) {
      Fail(node, context + ": \"" + text + "\" is not hex bytes, two digits each, e.g. \"53 79\"");
    }
    bytes += static_cast<char>(digit(text[i]) * 16 + digit(text[i + 1]));
    i += 2;
  }
  return bytes;
}

// A file name in the folder itself, never a path out of it.
std::string FileName(const YAML::Node& node, const std::string& context,
                     std::string_view folder = "the disk folder") {
  const std::string name = Scalar(node, context, "a file name");
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    Fail(node, context + ": \"" + name + "\" is not a file name in " + std::string(folder));
  }
  return name;
}

// What the keys of a text give the keyboard driver: each character's byte.
std::string KeyBytes(const YAML::Node& node, const std::string& context) {
  const std::string text = Scalar(node, context, "a text of keys");
  const host::TypedKeys keys = host::KeysForText(text);
  if (!keys.utf8) Fail(node, context + ": the text is not UTF-8");
  if (keys.characters == 0) Fail(node, context + ": the text is empty");
  if (keys.no_key) {
    const char32_t c = *keys.no_key;
    std::string shown;
    sim::AppendUtf8(shown, c);
    Fail(node, context + ": no key of the board's keyboard gives " + Quote(shown) +
                   (c == 0 ? "; keys without a character are key: steps" : ""));
  }
  return keys.bytes;
}

std::uint16_t PortNumber(const YAML::Node& node, const std::string& context) {
  return static_cast<std::uint16_t>(Whole(node, context, 0, 0xFFFF));
}

std::optional<std::string> Since(const Fields& f) {
  if (!f.Has("since")) return std::nullopt;
  return Scalar(f.Get("since"), f.Context() + ": since", "the name of a mark");
}

// "out PORT VALUE", "in PORT" or "in PORT VALUE".
step::PortAccess PortAccessOf(const YAML::Node& node, const std::string& context) {
  const std::string text = Scalar(node, context, "an access such as \"out 0x30B 0x40\"");
  std::istringstream in(text);
  std::string direction, port, value, rest;
  in >> direction >> port >> value >> rest;
  step::PortAccess access;
  access.write = direction == "out";
  std::optional<std::uint32_t> number = ParseWhole(port, 0xFFFF);
  std::optional<std::uint32_t> byte = ParseWhole(value, 255);
  const bool valid = (direction == "out" || direction == "in") && number && rest.empty() &&
                     (value.empty() ? direction == "in" : byte.has_value());
  if (!valid) {
    Fail(node, context + ": \"" + text +
                   "\" is not \"out PORT BYTE\", \"in PORT\" or \"in PORT BYTE\", e.g. \"out 0x30B 0x40\"");
  }
  access.port = static_cast<std::uint16_t>(*number);
  if (byte) access.value = static_cast<std::uint8_t>(*byte);
  return access;
}

step::OutputCheck OutputCheckOf(const Fields& f) {
  step::OutputCheck check;
  check.title = Scalar(f.Require("title"), f.Context(), "a window title");
  if (f.Has("text") == f.Has("equals")) {
    Fail(f.Map(), f.Context() + ": give \"text\" or \"equals\", one of them");
  }
  if (f.Has("text")) check.contains = NameControls(Scalar(f.Get("text"), f.Context(), "a text"));
  if (f.Has("equals")) check.equals = NameControls(Scalar(f.Get("equals"), f.Context(), "a text"));
  check.since = Since(f);
  return check;
}

step::WindowCheck WindowCheckOf(const Fields& f) {
  step::WindowCheck check;
  check.title = Scalar(f.Require("title"), f.Context(), "a window title");
  if (f.Has("text") && f.Has("equals")) {
    Fail(f.Map(), f.Context() + ": give \"text\" or \"equals\", not both");
  }
  if (f.Has("text")) check.contains = Scalar(f.Get("text"), f.Context(), "a text");
  if (f.Has("equals")) check.equals = Scalar(f.Get("equals"), f.Context(), "a text");
  if (f.Has("cursor")) {
    const YAML::Node cursor = f.Get("cursor");
    if (!cursor.IsSequence() || cursor.size() != 2) {
      Fail(cursor, f.Context() + ": cursor: expected [x, y]");
    }
    check.cursor = {static_cast<int>(Whole(cursor[0], f.Context() + ": cursor", 0, 79)),
                    static_cast<int>(Whole(cursor[1], f.Context() + ": cursor", 0, 24))};
  }
  return check;
}

// true: the card's fixed pattern; {seed: N}: drawn from the seed; false:
// none.
sim::Bounce BounceOf(const YAML::Node& node, const std::string& context) {
  if (node.IsScalar()) {
    return Boolean(node, context) ? sim::Bounce{sim::Bounce::kPattern} : sim::Bounce{};
  }
  Fields f(node, context, {"seed"});
  return sim::Bounce{sim::Bounce::kSeeded, Whole(f.Require("seed"), context + ": seed", 0, UINT32_MAX)};
}

// An amplitude such as 2kHz, or {amplitude, every, seed}.
sim::Jitter JitterOf(const YAML::Node& node, const std::string& context) {
  sim::Jitter jitter;
  if (node.IsScalar()) {
    jitter.amplitude_hz = Frequency(node, context);
    return jitter;
  }
  Fields f(node, context, {"amplitude", "every", "seed"});
  jitter.amplitude_hz = Frequency(f.Require("amplitude"), context + ": amplitude");
  if (f.Has("every")) {
    jitter.every = Duration(f.Get("every"), context + ": every");
    // Each step of the wander is worked out in turn: not too many of them.
    if (jitter.every < sim::kMillisecond) Fail(f.Get("every"), context + ": every: at least 1ms");
  }
  if (f.Has("seed")) jitter.seed = Whole(f.Get("seed"), context + ": seed", 0, UINT32_MAX);
  return jitter;
}

constexpr std::uint32_t kMaxCount = 1'000'000'000;

step::PowerCut PowerCutOf(const YAML::Node& v, const std::string& c) {
  step::PowerCut cut;
  if (!v || v.IsNull()) return cut;
  Fields f(v, c, {"at", "write", "keep"});
  if (f.Has("at") == (f.Has("write") || f.Has("keep"))) {
    Fail(v, c + ": give \"at\" (a virtual time), or \"write\" and \"keep\"");
  }
  if (f.Has("at")) {
    cut.when = step::PowerCut::When::kAt;
    cut.at = Duration(f.Get("at"), c + ": at");
    return cut;
  }
  cut.when = step::PowerCut::When::kInWrite;
  cut.write = Whole(f.Require("write"), c + ": write", 1, kMaxCount);
  cut.keep = Whole(f.Require("keep"), c + ": keep", 0, kMaxCount);
  return cut;
}

step::DiskFault DiskFaultOf(const YAML::Node& v, const std::string& c) {
  step::DiskFault fault;
  if (v.IsScalar() && v.Scalar() == "clear") {
    fault.clear = true;
    return fault;
  }
  Fields f(v, c, {"full-at", "error-at", "short-write", "clear"});
  if (f.Has("clear")) fault.clear = Boolean(f.Get("clear"), c + ": clear");
  if (f.Has("full-at")) fault.full_at = Whole(f.Get("full-at"), c + ": full-at", 0, UINT32_MAX);
  if (f.Has("error-at")) {
    const std::string e = c + ": error-at";
    Fields at(f.Get("error-at"), e, {"op", "k"});
    const std::string name = Scalar(at.Require("op"), e + ": op", "open, read, write or close");
    const std::optional<sim::DiskOp> op = sim::DiskOpNamed(name);
    if (!op) Fail(at.Get("op"), e + ": op: \"" + name + "\" is not open, read, write or close");
    fault.error_at = step::DiskFault::ErrorAt{*op, at.Has("k") ? Whole(at.Get("k"), e + ": k", 1, kMaxCount) : 1};
  }
  if (f.Has("short-write")) {
    const std::string e = c + ": short-write";
    Fields sw(f.Get("short-write"), e, {"k", "keep"});
    fault.short_write = step::DiskFault::ShortWrite{
        sw.Has("k") ? Whole(sw.Get("k"), e + ": k", 1, kMaxCount) : 1,
        Whole(sw.Require("keep"), e + ": keep", 1, kMaxCount)};
  }
  if (!fault.clear && !fault.full_at && !fault.error_at && !fault.short_write) {
    Fail(v, c + ": give full-at, error-at, short-write or clear");
  }
  return fault;
}

Action ParseAction(const std::string& kind, const YAML::Node& v, const std::string& scenario_file) {
  const std::string& c = kind;
  if (kind == "type" || kind == "type-burst") {
    return step::Type{KeyBytes(v, c), kind == "type-burst"};
  }
  if (kind == "key") {
    const std::string name = Scalar(v, c, "a key name");
    std::string problem;
    std::optional<KeyStroke> stroke = KeyStrokeByName(name, &problem);
    if (!stroke) {
      Fail(v, c + ": " + problem);
    }
    step::Key key{name, stroke->press, stroke->key.has_value(), false, 0, stroke->release};
    if (stroke->key) {
      key.scan = stroke->key->scan;
      key.code = stroke->key->code;
    }
    return key;
  }
  // delay: the same step in other board simulators' scenario files.
  if (kind == "delay") return step::Wait{Duration(v, c), false};
  if (kind == "wait") {
    if (!v.IsMap()) return step::Wait{Duration(v, c), false};
    Fields f(v, c, {"until"});
    return step::Wait{Duration(f.Require("until"), c + ": until"), true};
  }
  if (kind == "press-button") {
    step::PressButton press;
    if (v.IsNull()) return press;
    if (v.IsScalar()) {
      press.count = static_cast<int>(Whole(v, c, 1, 1000000));
      return press;
    }
    Fields f(v, c, {"count", "every", "bounce"});
    if (f.Has("count")) press.count = static_cast<int>(Whole(f.Get("count"), c, 1, 1000000));
    if (f.Has("every")) press.every = Duration(f.Get("every"), c + ": every");
    if (f.Has("bounce")) press.bounce = BounceOf(f.Get("bounce"), c + ": bounce");
    return press;
  }
  if (kind == "set-switches") return step::SetSwitches{Bits(v, c)};
  if (kind == "set-switch") {
    Fields f(v, c, {"n", "on"});
    return step::SetSwitch{static_cast<int>(Whole(f.Require("n"), c + ": n", 0, 7)),
                           Boolean(f.Require("on"), c + ": on")};
  }
  if (kind == "set-signal") {
    if (!v.IsMap()) return step::SetSignal{Frequency(v, c), std::nullopt};
    Fields f(v, c, {"hz", "jitter"});
    step::SetSignal signal{Frequency(f.Require("hz"), c + ": hz"), sim::Jitter{}};
    if (f.Has("jitter")) signal.jitter = JitterOf(f.Get("jitter"), c + ": jitter");
    return signal;
  }
  if (kind == "power-cut") return PowerCutOf(v, c);
  if (kind == "power-on") {
    step::PowerOn on;
    if (!v || v.IsNull()) return on;
    Fields f(v, c, {"after"});
    on.after = Duration(f.Require("after"), c + ": after");
    return on;
  }
  if (kind == "disk-fault") return DiskFaultOf(v, c);
  if (kind == "signal-file") {
    const std::string name = Scalar(v, c, "a .vcd or .csv file name");
    // Found beside the scenario file, read now, so that a bad one makes the
    // scenario invalid before it runs.
    const std::filesystem::path path = std::filesystem::path(scenario_file).parent_path() / name;
    std::string error;
    std::optional<host::Waveform> waveform = host::ReadWaveform(path.string(), &error);
    if (!waveform) Fail(v, c + ": " + error);
    return step::SignalFile{name, std::move(*waveform)};
  }
  if (kind == "expect-window") {
    Fields f(v, c, {"title", "text", "equals", "cursor"});
    return step::ExpectWindow{WindowCheckOf(f)};
  }
  if (kind == "wait-window") {
    Fields f(v, c, {"title", "text", "equals", "cursor", "timeout"});
    step::WaitWindow wait{WindowCheckOf(f)};
    if (f.Has("timeout")) wait.timeout = Duration(f.Get("timeout"), c + ": timeout");
    return wait;
  }
  if (kind == "expect-screen") {
    Fields f(v, c, {"row", "col", "text", "attr"});
    step::ExpectScreen screen;
    screen.row = static_cast<int>(Whole(f.Require("row"), c + ": row", 0, 24));
    screen.col = static_cast<int>(Whole(f.Require("col"), c + ": col", 0, 79));
    screen.text = Scalar(f.Require("text"), c, "a text");
    if (screen.text.empty() || !utf8::is_valid(screen.text.begin(), screen.text.end())) {
      Fail(f.Get("text"), c + ": text: expected the glyphs of some cells");
    }
    screen.glyphs = utf8::utf8to32(screen.text);
    if (screen.col + screen.glyphs.size() > 80) {
      Fail(f.Get("text"), c + ": the text runs past column 79");
    }
    if (f.Has("attr")) screen.attr = static_cast<int>(Whole(f.Get("attr"), c + ": attr", 0, 255));
    return screen;
  }
  if (kind == "expect-leds") return step::ExpectLeds{Bits(v, c)};
  if (kind == "expect-port") {
    Fields f(v, c, {"port", "value"});
    return step::ExpectPort{static_cast<std::uint16_t>(Whole(f.Require("port"), c + ": port", 0, 0xFFFF)),
                            static_cast<std::uint8_t>(Whole(f.Require("value"), c + ": value", 0, 255))};
  }
  if (kind == "expect-port-writes" || kind == "expect-port-reads") {
    Fields f(v, c, {"port", "values", "since"});
    step::ExpectPortBytes bytes;
    bytes.writes = kind == "expect-port-writes";
    bytes.port = PortNumber(f.Require("port"), c + ": port");
    const YAML::Node values = f.Require("values");
    if (!values.IsSequence()) Fail(values, c + ": values: expected a list of bytes");
    for (const YAML::Node& value : values) {
      bytes.values.push_back(static_cast<std::uint8_t>(Whole(value, c + ": values", 0, 255)));
    }
    bytes.since = Since(f);
    return bytes;
  }
  if (kind == "expect-port-sequence") {
    Fields f(v, c, {"ports", "accesses", "since"});
    step::ExpectPortSequence sequence;
    const YAML::Node ports = f.Require("ports");
    if (!ports.IsSequence() || ports.size() == 0) Fail(ports, c + ": ports: expected a list of ports");
    for (const YAML::Node& port : ports) sequence.ports.push_back(PortNumber(port, c + ": ports"));
    const YAML::Node accesses = f.Require("accesses");
    if (!accesses.IsSequence()) Fail(accesses, c + ": accesses: expected a list such as [\"out 0x30B 0x40\", \"in 0x309\"]");
    for (const YAML::Node& access : accesses) {
      step::PortAccess a = PortAccessOf(access, c + ": accesses");
      if (std::find(sequence.ports.begin(), sequence.ports.end(), a.port) == sequence.ports.end()) {
        Fail(access, c + ": accesses: the port of \"" + access.Scalar() + "\" is not in ports");
      }
      sequence.accesses.push_back(a);
    }
    sequence.since = Since(f);
    return sequence;
  }
  if (kind == "mark") {
    const std::string name = Scalar(v, c, "a name for the moment");
    if (name.empty()) Fail(v, c + ": expected a name for the moment");
    return step::Mark{name};
  }
  if (kind == "expect-output") {
    Fields f(v, c, {"title", "text", "equals", "since"});
    return step::ExpectOutput{OutputCheckOf(f)};
  }
  if (kind == "wait-output") {
    Fields f(v, c, {"title", "text", "equals", "since", "timeout"});
    step::WaitOutput wait{OutputCheckOf(f)};
    if (f.Has("timeout")) wait.timeout = Duration(f.Get("timeout"), c + ": timeout");
    return wait;
  }
  if (kind == "expect-log") return step::ExpectLog{Texts(v, c)};
  if (kind == "expect-file") {
    Fields f(v, c, {"name", "size", "bytes-hex", "exists"});
    step::ExpectFile file;
    file.name = FileName(f.Require("name"), c + ": name");
    if (f.Has("exists")) file.exists = Boolean(f.Get("exists"), c + ": exists");
    if (f.Has("size")) file.size = Whole(f.Get("size"), c + ": size", 0, UINT32_MAX);
    if (f.Has("bytes-hex")) file.bytes = HexBytes(f.Get("bytes-hex"), c + ": bytes-hex");
    if (!file.exists && (file.size || file.bytes)) {
      Fail(v, c + ": a file that does not exist has no size or bytes");
    }
    if (!f.Has("exists") && !file.size && !file.bytes) {
      Fail(v, c + ": give size, bytes-hex or exists");
    }
    return file;
  }
  if (kind == "expect-exit") {
    step::ExpectExit exit;
    if (v.IsScalar()) {
      exit.code = Integer(v, c);
      return exit;
    }
    Fields f(v, c, {"code", "timeout"});
    exit.code = Integer(f.Require("code"), c + ": code");
    if (f.Has("timeout")) exit.timeout = Duration(f.Get("timeout"), c + ": timeout");
    return exit;
  }
  if (kind == "screenshot") {
    constexpr std::string_view kOutput = "the run's output folder";
    step::Screenshot shot;
    if (v.IsScalar()) {
      shot.file = FileName(v, c, kOutput);
    } else {
      Fields f(v, c, {"file", "compare-with"});
      shot.file = FileName(f.Require("file"), c + ": file", kOutput);
      if (f.Has("compare-with")) {
        shot.compare_with = Scalar(f.Get("compare-with"), c + ": compare-with", "a PNG file name");
      }
    }
    return shot;
  }
  if (kind == "trace-start" || kind == "trace-stop") {
    if (v && !v.IsNull()) Fail(v, c + ": takes no value");
    if (kind == "trace-start") return step::TraceStart{};
    return step::TraceStop{};
  }
  Fail(v, "unknown step \"" + kind + "\"");
}

constexpr std::array<std::string_view, 30> kStepKinds = {
    "type", "type-burst", "key", "wait", "delay", "press-button", "set-switches", "set-switch",
    "set-signal", "signal-file", "power-cut", "power-on", "disk-fault", "expect-window",
    "wait-window", "expect-screen", "expect-leds", "expect-port", "expect-port-writes",
    "expect-port-reads", "expect-port-sequence", "expect-log", "expect-file", "expect-exit",
    "screenshot", "trace-start", "trace-stop", "mark", "expect-output", "wait-output"};

// A step is its one key and value, and perhaps "at: TIME" beside them.
Step ParseStep(const YAML::Node& node, const std::string& file) {
  constexpr std::string_view kForm =
      "steps: each step is one key and its value, e.g. \"- wait: 250ms\", perhaps with \"at: TIME\"";
  if (!node.IsMap() || node.size() < 1 || node.size() > 2) Fail(node, std::string(kForm));
  YAML::Node key, value;
  bool found = false;
  std::optional<sim::Nanos> at;
  for (const auto& e : node) {
    if (!e.first.IsScalar()) Fail(e.first, "steps: a step's key must be a plain name");
    if (node.size() == 2 && e.first.Scalar() == "at") {
      at = Duration(e.second, "at");
    } else if (found) {
      Fail(e.first, std::string(kForm));
    } else {
      found = true;
      key = e.first;
      value = e.second;
    }
  }
  if (!found) Fail(node, std::string(kForm));
  const std::string kind = key.Scalar();
  if (std::find(kStepKinds.begin(), kStepKinds.end(), kind) == kStepKinds.end()) {
    Fail(key, "unknown step \"" + kind + "\" (expected " + List(kStepKinds) + ")");
  }
  return Step{kind, LineOf(key), ParseAction(kind, value, file), at};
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

Scenario ParseDocument(const YAML::Node& root, const std::string& file) {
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
  for (const YAML::Node& step : steps) s.steps.push_back(ParseStep(step, file));
  CheckOrder(steps, s.steps);
  return s;
}

}  // namespace

ParseResult ParseText(const std::string& text, const std::string& file) {
  ParseResult result;
  if (text.size() > kMaxScenarioBytes) {
    return {std::nullopt, file + ": the file is larger than " + host::SizeText(kMaxScenarioBytes)};
  }
  try {
    CheckExpandedSize(text);
    std::vector<YAML::Node> documents = YAML::LoadAll(text);
    if (documents.size() > 1) {
      throw Invalid{LineOf(documents[1]), "one scenario per file; a second document starts here"};
    }
    result.scenario = ParseDocument(documents.empty() ? YAML::Node() : documents[0], file);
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
    return {std::nullopt, path + ": " + problem};
  }
  return ParseText(text, path);
}

}  // namespace scenario
