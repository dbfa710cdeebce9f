/*
 * Turns one YAML step of a scenario into a typed Step, and turns steps and actions back into YAML
 * text. Reading starts in StepFromYaml, which separates the step's key and value from an optional
 * time, and goes on in ParseAction, which picks the step type by the key and leaves shared shapes
 * to small helpers. Bad input ends in Fail, and the code after such a call relies on Fail not
 * returning. Writing goes from ToYaml through WriteAction to the Write overload of the step type.
 * The two halves mirror each other, so a key, default or short form changed in one needs the same
 * change in the other.
 */
#include "scenario/step_codec.h"

#include <utf8.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "host/common_options.h"
#include "host/typed_keys.h"
#include "host/waveform.h"
#include "key_names.h"
#include "scenario/text.h"
#include "sim/card_text.h"
#include "sim/cp437.h"
#include "yaml_fields.h"

namespace scenario {

namespace {

using namespace reading;

// ---- Reading --------------------------------------------------------------

// What the keys of a text give the keyboard driver: each character's byte.
std::string KeyBytes(const Value& node, const std::string& context) {
  const std::string text = Scalar(node, context, "a text of keys");
  const host::TypedKeys keys = host::KeysForText(text);
  // The encoding is judged first, so that text that is not UTF-8 is reported as such and not as
  // empty or as lacking a key.
  if (!keys.utf8) Fail(node, context + ": the text is not UTF-8");
  if (keys.characters == 0) Fail(node, context + ": the text is empty");
  if (keys.no_key) {
    const char32_t c = *keys.no_key;
    std::string shown;
    sim::AppendUtf8(shown, c);
    // A NUL character gets the extra hint, as it stands for no character and the writer has to use
    // a key step for it.
    Fail(node, context + ": no key of the board's keyboard gives " + Quote(shown) +
                   (c == 0 ? "; keys without a character are key: steps" : ""));
  }
  return keys.bytes;
}

// YAML takes escapes only in double quotes: unquoted, "l\r" types a
// backslash and an r.
void WarnOfPlainEscapes(const Value& node, const std::string& kind, std::vector<InvalidYaml>* warnings) {
  // Callers that want no warnings pass null. Only unquoted scalars are looked at, since in a
  // quoted one the backslash was the writer's choice.
  if (!warnings || !node.IsScalar() || !node.Plain()) return;
  const std::string& text = node.Scalar();
  // The bound i + 1 keeps a backslash at the very end from being read past; with nothing after it,
  // it is no escape. For an empty text the loop does not run.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') continue;
    const char escape = text[i + 1];
    const char* typed = escape == 'r' ? "an r" : escape == 'n' ? "an n" : escape == 't' ? "a t" : nullptr;
    if (!typed) continue;
    std::string quoted;
    // Double quotes inside the text get a backslash, so that the suggested line is valid YAML. The
    // backslashes are left as they are, because within the new quotes they become the escapes that
    // were meant.
    for (char c : text) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    const char* key = escape == 't' ? "Tab" : "Enter";
    warnings->push_back({LineOf(node), kind + ": " + text + " is not quoted, so it types a backslash and " + typed +
                                           "; for " + key + ", quote it: " + kind + ": \"" + quoted + "\""});
    // One warning for a text is enough: its suggestion already quotes the whole text, later
    // escapes included.
    return;
  }
}

std::uint16_t PortNumber(const Value& node, const std::string& context) {
  return static_cast<std::uint16_t>(Whole(node, context, 0, 0xFFFF));
}

// Without the key the result is empty, which is not the same as an empty name. Whether a mark of
// this name exists is not checked here.
std::optional<std::string> Since(const Fields& f) {
  if (!f.Has("since")) return std::nullopt;
  return Scalar(f.Get("since"), f.Context() + ": since", "the name of a mark");
}

// "out PORT VALUE", "in PORT" or "in PORT VALUE".
step::PortAccess PortAccessOf(const Value& node, const std::string& context) {
  const std::string text = Scalar(node, context, "an access such as \"out 0x30B 0x40\"");
  std::istringstream in(text);
  // Four words are read where three are allowed, so that anything left over shows up in rest: "out
  // 0x30B 0x40 7" puts 7 there and is refused. "in 0x309" leaves value and rest empty.
  std::string direction, port, value, rest;
  in >> direction >> port >> value >> rest;
  step::PortAccess access;
  access.write = direction == "out";
  std::optional<std::uint32_t> number = ParseWhole(port, 0xFFFF);
  std::optional<std::uint32_t> byte = ParseWhole(value, 255);
  // An access without a byte is valid only for "in"; "out 0x30B" is refused. When a third word is
  // there it has to be a number up to 255, for either direction.
  const bool valid = (direction == "out" || direction == "in") && number && rest.empty() &&
                     (value.empty() ? direction == "in" : byte.has_value());
  if (!valid) {
    Fail(node, context + ": \"" + text +
                   "\" is not \"out PORT BYTE\", \"in PORT\" or \"in PORT BYTE\", e.g. \"out 0x30B 0x40\"");
  }
  // Valid only after the check above, which makes sure that number holds a value of at most
  // 0xFFFF, so the cast loses nothing.
  access.port = static_cast<std::uint16_t>(*number);
  if (byte) access.value = static_cast<std::uint8_t>(*byte);
  return access;
}

// Shared by expect-output and wait-output, which list the allowed keys themselves when they build
// the Fields. Unlike a window's text, the expected output goes through NameControls before it is
// stored.
step::OutputCheck OutputCheckOf(const Fields& f) {
  step::OutputCheck check;
  check.title = Scalar(f.Require("title"), f.Context(), "a window title");
  // The two sides are equal when both keys are given and when neither is, so this one comparison
  // refuses both cases.
  if (f.Has("text") == f.Has("equals")) {
    Fail(f.Map(), f.Context() + ": give \"text\" or \"equals\", one of them");
  }
  if (f.Has("text")) check.contains = NameControls(Scalar(f.Get("text"), f.Context(), "a text"));
  if (f.Has("equals")) check.equals = NameControls(Scalar(f.Get("equals"), f.Context(), "a text"));
  check.since = Since(f);
  return check;
}

// Shared by expect-window and wait-window. Here text and equals may both be missing: the check
// then rests on the title, and on the cursor if one is given.
step::WindowCheck WindowCheckOf(const Fields& f) {
  step::WindowCheck check;
  check.title = Scalar(f.Require("title"), f.Context(), "a window title");
  if (f.Has("text") && f.Has("equals")) {
    Fail(f.Map(), f.Context() + ": give \"text\" or \"equals\", not both");
  }
  if (f.Has("text")) check.contains = Scalar(f.Get("text"), f.Context(), "a text");
  if (f.Has("equals")) check.equals = Scalar(f.Get("equals"), f.Context(), "a text");
  if (f.Has("cursor")) {
    const Value cursor = f.Get("cursor");
    if (!cursor.IsSequence() || cursor.size() != 2) {
      Fail(cursor, f.Context() + ": cursor: expected [x, y]");
    }
    // The column comes first, then the line, on a screen of 80 by 25: [79, 24] is the last cell
    // and [24, 79] is refused. expect-screen names its row and col instead, so the order matters
    // only here.
    check.cursor = {static_cast<int>(Whole(cursor[0], f.Context() + ": cursor", 0, 79)),
                    static_cast<int>(Whole(cursor[1], f.Context() + ": cursor", 0, 24))};
  }
  return check;
}

// true: the card's fixed pattern; {seed: N}: drawn from the seed; false:
// none.
sim::Bounce BounceOf(const Value& node, const std::string& context) {
  if (node.IsScalar()) {
    return Boolean(node, context) ? sim::Bounce{sim::Bounce::kPattern} : sim::Bounce{};
  }
  Fields f(node, context, {"seed"});
  // Seeds are held to 32 bits here, as they are for jitter.
  return sim::Bounce{sim::Bounce::kSeeded, Whole(f.Require("seed"), context + ": seed", 0, UINT32_MAX)};
}

// An amplitude such as 2kHz, or {amplitude, every, seed}.
sim::Jitter JitterOf(const Value& node, const std::string& context) {
  // Fields the YAML leaves out keep the defaults of sim::Jitter. JitterText compares with the same
  // defaults to decide what to write.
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

// Upper limit for the counts in power cuts and disk faults. It lies below 2,147,483,647, so such a
// count fits in a signed 32-bit integer too.
constexpr std::uint32_t kMaxCount = 1'000'000'000;

step::PowerCut PowerCutOf(const Value& v, const std::string& c) {
  step::PowerCut cut;
  // No value means the default cut, which takes neither a time nor a write. The test for a missing
  // node comes before the question whether it is null.
  if (!v || v.IsNull()) return cut;
  Fields f(v, c, {"at", "write", "keep"});
  // Equal sides mean that both forms are mixed or that none is given. {write: 3} alone gets past
  // this line and is then stopped by the Require of keep below.
  if (f.Has("at") == (f.Has("write") || f.Has("keep"))) {
    Fail(v, c + ": give \"at\" (a virtual time), or \"write\" and \"keep\"");
  }
  if (f.Has("at")) {
    cut.when = step::PowerCut::When::kAt;
    cut.at = Duration(f.Get("at"), c + ": at");
    return cut;
  }
  cut.when = step::PowerCut::When::kInWrite;
  // Writes are counted from 1, while keep may be 0.
  cut.write = Whole(f.Require("write"), c + ": write", 1, kMaxCount);
  cut.keep = Whole(f.Require("keep"), c + ": keep", 0, kMaxCount);
  return cut;
}

step::DiskFault DiskFaultOf(const Value& v, const std::string& c) {
  step::DiskFault fault;
  // The bare word is a short form of {clear: true}; any other scalar goes on to Fields, which is
  // built for a map.
  if (v.IsScalar() && v.Scalar() == "clear") {
    fault.clear = true;
    return fault;
  }
  // One step may set several faults at once, and may combine them with clear; each key fills its
  // own member independently of the others.
  Fields f(v, c, {"full-at", "error-at", "short-write", "clear"});
  if (f.Has("clear")) fault.clear = Boolean(f.Get("clear"), c + ": clear");
  if (f.Has("full-at")) fault.full_at = Whole(f.Get("full-at"), c + ": full-at", 0, UINT32_MAX);
  if (f.Has("error-at")) {
    const std::string e = c + ": error-at";
    Fields at(f.Get("error-at"), e, {"op", "k"});
    const std::string name = Scalar(at.Require("op"), e + ": op", "open, read, write or close");
    const std::optional<sim::DiskOp> op = sim::DiskOpNamed(name);
    if (!op) Fail(at.Get("op"), e + ": op: \"" + name + "\" is not open, read, write or close");
    // k counts from 1 and is 1 when left out, so {op: read} means the same as {op: read, k: 1}.
    fault.error_at = step::DiskFault::ErrorAt{*op, at.Has("k") ? Whole(at.Get("k"), e + ": k", 1, kMaxCount) : 1};
  }
  if (f.Has("short-write")) {
    const std::string e = c + ": short-write";
    Fields sw(f.Get("short-write"), e, {"k", "keep"});
    // keep has to be given and be at least 1, unlike the keep of a power cut, which may be 0. k
    // again defaults to 1.
    fault.short_write = step::DiskFault::ShortWrite{
        sw.Has("k") ? Whole(sw.Get("k"), e + ": k", 1, kMaxCount) : 1,
        Whole(sw.Require("keep"), e + ": keep", 1, kMaxCount)};
  }
  // Tests what was set, not which keys were present. {clear: false} on its own asks for nothing
  // and is refused, while full-at: 0 counts, because the optional holds a value even when that
  // value is zero.
  if (!fault.clear && !fault.full_at && !fault.error_at && !fault.short_write) {
    Fail(v, c + ": give full-at, error-at, short-write or clear");
  }
  return fault;
}

// Each branch either returns its step or fails, so the order of the branches does not matter. kind
// also serves as the context at the head of error messages. scenario_file is needed only by
// signal-file, and warnings only by the two typing steps. A new kind needs a branch here, an entry
// in kStepKinds and, if it has a new type, a Write overload.
Action ParseAction(const std::string& kind, const Value& v, const std::string& scenario_file,
                   std::vector<InvalidYaml>* warnings) {
  const std::string& c = kind;
  if (kind == "type" || kind == "type-burst") {
    // Done before KeyBytes, so the warning is recorded even when the text then turns out to hold a
    // character that no key gives.
    WarnOfPlainEscapes(v, kind, warnings);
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
    // Some strokes have no key to report. The step carries a flag for this, set from has_value
    // above, and scan and code are filled in only when there is one.
    if (stroke->key) {
      key.scan = stroke->key->scan;
      key.code = stroke->key->code;
    }
    return key;
  }
  // delay: the same step in other board simulators' scenario files.
  if (kind == "delay") return step::Wait{Duration(v, c), false};
  // A delay and a wait give the same step::Wait, so ToYaml writes either as wait; only the kind
  // stored in the Step still tells them apart.
  if (kind == "wait") {
    if (!v.IsMap()) return step::Wait{Duration(v, c), false};
    Fields f(v, c, {"until"});
    return step::Wait{Duration(f.Require("until"), c + ": until"), true};
  }
  if (kind == "press-button") {
    step::PressButton press;
    // Three forms are taken: no value for the defaults, a bare number for the count alone, and a
    // map in which each key is optional.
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
    // The plain form leaves jitter unset, while the map form without a jitter key sets an explicit
    // default Jitter. The two are different steps, and Write keeps them apart by writing the
    // second as a map again.
    if (!v.IsMap()) return step::SetSignal{Frequency(v, c), std::nullopt};
    Fields f(v, c, {"hz", "jitter"});
    step::SetSignal signal{Frequency(f.Require("hz"), c + ": hz"), sim::Jitter{}};
    if (f.Has("jitter")) signal.jitter = JitterOf(f.Get("jitter"), c + ": jitter");
    return signal;
  }
  if (kind == "power-cut") return PowerCutOf(v, c);
  if (kind == "power-on") {
    step::PowerOn on;
    // A missing or null value keeps the default. A map has to give after, so an empty map is
    // refused.
    if (!v || v.IsNull()) return on;
    Fields f(v, c, {"after"});
    on.after = Duration(f.Require("after"), c + ": after");
    return on;
  }
  if (kind == "disk-fault") return DiskFaultOf(v, c);
  if (kind == "signal-file") {
    // The name is joined to the scenario's folder below. An absolute name replaces that folder, as
    // operator/ of std::filesystem::path does.
    const std::string name = Scalar(v, c, "a .vcd or .csv file name");
    // Found beside the scenario file, read now, so that a bad one makes the
    // scenario invalid before it runs.
    const std::filesystem::path path = std::filesystem::path(scenario_file).parent_path() / name;
    std::string error;
    std::optional<host::Waveform> waveform = host::ReadWaveform(path.string(), &error);
    if (!waveform) Fail(v, c + ": " + error);
    // The step keeps the name as it was written, not the joined path, so that writing the step
    // gives the same text. The waveform is moved in, as it may be large and is not used here
    // again.
    return step::SignalFile{name, std::move(*waveform)};
  }
  if (kind == "expect-window") {
    Fields f(v, c, {"title", "text", "equals", "cursor"});
    return step::ExpectWindow{WindowCheckOf(f)};
  }
  if (kind == "wait-window") {
    Fields f(v, c, {"title", "text", "equals", "cursor", "timeout"});
    // The step's own default timeout stands unless one is given.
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
    // Malformed UTF-8 has to be turned away before utf8to32, which throws on it; here it becomes
    // an ordinary error with its place in the file.
    if (screen.text.empty() || !utf8::is_valid(screen.text.begin(), screen.text.end())) {
      Fail(f.Get("text"), c + ": text: expected the glyphs of some cells");
    }
    screen.glyphs = utf8::utf8to32(screen.text);
    // The width is counted in code points, not in bytes: two glyphs at column 78 end at 80 and
    // fit, three give 81 and fail, however many bytes they take.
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
    // Both kinds share one type, and this flag alone tells writes from reads.
    bytes.writes = kind == "expect-port-writes";
    bytes.port = PortNumber(f.Require("port"), c + ": port");
    const Value values = f.Require("values");
    if (!values.IsSequence()) Fail(values, c + ": values: expected a list of bytes");
    // An empty list is accepted and leaves values empty; only something other than a list is an
    // error.
    for (const Value& value : values.Items()) {
      bytes.values.push_back(static_cast<std::uint8_t>(Whole(value, c + ": values", 0, 255)));
    }
    bytes.since = Since(f);
    return bytes;
  }
  if (kind == "expect-port-sequence") {
    Fields f(v, c, {"ports", "accesses", "since"});
    step::ExpectPortSequence sequence;
    const Value ports = f.Require("ports");
    // ports may not be empty, whereas the list of accesses below may.
    if (!ports.IsSequence() || ports.size() == 0) Fail(ports, c + ": ports: expected a list of ports");
    for (const Value& port : ports.Items()) sequence.ports.push_back(PortNumber(port, c + ": ports"));
    const Value accesses = f.Require("accesses");
    if (!accesses.IsSequence()) Fail(accesses, c + ": accesses: expected a list such as [\"out 0x30B 0x40\", \"in 0x309\"]");
    for (const Value& access : accesses.Items()) {
      step::PortAccess a = PortAccessOf(access, c + ": accesses");
      // Each access has to use a listed port: with ports [0x30B], the access "in 0x309" is
      // refused. PortAccessOf has already read the node as a scalar, so its text can be quoted in
      // the message.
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
    // A size or bytes can only be asked of a file that is there, so {exists: false, size: 0} is a
    // contradiction. The next check refuses a name alone, which would leave open what is expected
    // of the file.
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
    // A bare number is the code with the default timeout; the map form is needed only to give a
    // timeout.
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
    // A null value counts as none: ToYaml writes "~" for these steps when they carry a time, and
    // that has to read back.
    if (v && !v.IsNull()) Fail(v, c + ": takes no value");
    if (kind == "trace-start") return step::TraceStart{};
    return step::TraceStop{};
  }
  // StepFromYaml has already turned away kinds that are not in kStepKinds, so this is reached only
  // for a kind that is listed there but has no branch above.
  Fail(v, "unknown step \"" + kind + "\"");
}

// StepFromYaml checks kinds against this list and draws its suggestions from it. The size is
// written out: one more name without a larger size does not compile, and too large a size adds an
// empty name to the list.
constexpr std::array<std::string_view, 30> kStepKinds = {
    "type", "type-burst", "key", "wait", "delay", "press-button", "set-switches", "set-switch",
    "set-signal", "signal-file", "power-cut", "power-on", "disk-fault", "expect-window",
    "wait-window", "expect-screen", "expect-leds", "expect-port", "expect-port-writes",
    "expect-port-reads", "expect-port-sequence", "expect-log", "expect-file", "expect-exit",
    "screenshot", "trace-start", "trace-stop", "mark", "expect-output", "wait-output"};

}  // namespace

// A step is its one key and value, and perhaps "at: TIME" beside them.
Step StepFromYaml(const Value& node, const std::string& file, std::vector<InvalidYaml>* warnings) {
  constexpr std::string_view kForm =
      "steps: each step is one key and its value, e.g. \"- wait: 250ms\", perhaps with \"at: TIME\"";
  // Two entries are the most a step can have: its kind and "at".
  if (!node.IsMap() || node.size() < 1 || node.size() > 2) Fail(node, std::string(kForm));
  Value key, value;
  bool found = false;
  std::optional<sim::Nanos> at;
  for (const auto& e : node.MapEntries()) {
    if (!e.first.IsScalar()) Fail(e.first, "steps: a step's key must be a plain name");
    // "at" is a time only beside another key, in either order. In a map of one entry it is taken
    // as the kind, and fails below as an unknown step.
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
  // With one entry found is set by the loop, so this catches a map whose two keys are both "at".
  if (!found) Fail(node, std::string(kForm));
  const std::string kind = key.Scalar();
  // Looked up before the value is parsed, so that a misspelt kind is reported as such, with a
  // suggestion, and not through an error about its value.
  if (std::find(kStepKinds.begin(), kStepKinds.end(), kind) == kStepKinds.end()) {
    Fail(key, "unknown step \"" + kind + "\"" + DidYouMean(kind, kStepKinds));
  }
  return Step{kind, LineOf(key), ParseAction(kind, value, file, warnings), at};
}

// ---- Writing --------------------------------------------------------------

namespace {

// Names of keys, marks and files plain where YAML reads them back as the
// same text, else quoted.
std::string Name(std::string_view text) {
  // Spelled out for ASCII, so the answer does not hang on the locale; a name with a glyph beyond
  // ASCII is quoted.
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // The first character has to be a letter, which keeps numbers, "~" and a leading "-" out of the
  // plain form: shot-2.png stays plain, 2nd.png is quoted. The spellings of null pass that test
  // but would read back as no value, so they are named one by one.
  const bool plain =
      !text.empty() && letter(text[0]) && text != "null" && text != "Null" && text != "NULL" &&
      std::all_of(text.begin(), text.end(), [&](char c) {
        return letter(c) || (c >= '0' && c <= '9') || std::string_view("-+_./").find(c) != std::string_view::npos;
      });
  return plain ? std::string(text) : Quote(text);
}

std::string Number(std::int64_t n) { return std::to_string(n); }

// A byte is padded to two digits and a port is not: 5 gives 0x05 as a byte and 0x5 as a port.
// Sixteen characters are ample for "0x", the eight digits of a 32-bit value and the closing NUL.
std::string HexNumber(unsigned value, bool two_digits) {
  char text[16];
  std::snprintf(text, sizeof text, two_digits ? "0x%02X" : "0x%X", value);
  return text;
}
std::string Port(std::uint16_t port) { return HexNumber(port, false); }
std::string Byte(std::uint8_t byte) { return HexNumber(byte, true); }

std::string Bool(bool on) { return on ? "true" : "false"; }

// The text whose keys give these bytes again: Enter as "\r", the code page's
// upper half as its glyphs. Byte 10 has none, Enter being 13: only a key
// step (Ctrl-J) gives it.
std::string TypedText(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    // char may be signed, and a byte such as 0xE1 would then be negative and pass the test for
    // ASCII below.
    const auto byte = static_cast<std::uint8_t>(c);
    text += byte < 0x80 ? std::string(1, c) : sim::Cp437ToUtf8(byte);
  }
  return text;
}

// The separator depends on out being empty, so each must give a text that is not empty, or a comma
// would be lost. No items give "[]".
template <class Items, class Each>
std::string FlowList(const Items& items, Each each) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + each(item);
  return "[" + out + "]";
}

// A flow map, its keys in the order given.
class Map {
 public:
  // The value is put in as it stands: callers pass finished YAML, already quoted where needed.
  // Returning the map lets calls be chained.
  Map& Add(std::string_view key, const std::string& value) {
    out_ += (out_.empty() ? "" : ", ") + std::string(key) + ": " + value;
    return *this;
  }
  template <class T>
  Map& AddIf(std::string_view key, const std::optional<T>& value, std::string (*text)(const T&)) {
    // An unset optional adds nothing, so the key is missing from the text and reads back as unset.
    if (value) Add(key, text(*value));
    return *this;
  }
  std::string Text() const { return "{" + out_ + "}"; }

 private:
  std::string out_;
};

// AddIf takes a pointer to a function of a const std::string&. Name takes a string_view, so its
// own address would not fit; these two have the required signature.
std::string QuoteText(const std::string& text) { return Quote(text); }
std::string NameText(const std::string& text) { return Name(text); }

// A step's key and its value; an empty value: none.
struct Written {
  std::string kind, value;
};

void AddText(Map& map, const std::optional<std::string>& contains, const std::optional<std::string>& equals) {
  map.AddIf("text", contains, QuoteText).AddIf("equals", equals, QuoteText);
}

// Returns the Map and not its text, so that wait-window can still add its timeout through
// TimeoutOf. OutputCheckMap does the same for wait-output.
Map WindowCheckMap(const step::WindowCheck& c) {
  Map map;
  map.Add("title", Quote(c.title));
  AddText(map, c.contains, c.equals);
  if (c.cursor) map.Add("cursor", "[" + Number(c.cursor->first) + ", " + Number(c.cursor->second) + "]");
  return map;
}

Map OutputCheckMap(const step::OutputCheck& c) {
  Map map;
  map.Add("title", Quote(c.title));
  AddText(map, c.contains, c.equals);
  map.AddIf("since", c.since, NameText);
  return map;
}

std::string JitterText(const sim::Jitter& j) {
  // A default Jitter supplies the values to compare with. If only the amplitude is set, the short
  // scalar form is enough, as JitterOf fills in the same defaults.
  const sim::Jitter plain;
  if (j.every == plain.every && j.seed == plain.seed) return FrequencyYaml(j.amplitude_hz);
  Map map;
  map.Add("amplitude", FrequencyYaml(j.amplitude_hz));
  if (j.every != plain.every) map.Add("every", FormatDuration(j.every));
  if (j.seed != plain.seed) map.Add("seed", std::to_string(j.seed));
  return map.Text();
}

// Knows the fixed pattern and the seeded kind only. Its caller writes a bounce just when it
// differs from the default of PressButton.
std::string BounceText(const sim::Bounce& b) {
  return b.kind == sim::Bounce::kPattern ? "true" : "{seed: " + std::to_string(b.seed) + "}";
}

// A timeout of 10 s is left out, on the footing that reading fills it in again, so this number has
// to agree with the default of the steps written through here. The map is taken by value and added
// to before it is turned into text.
std::string TimeoutOf(sim::Nanos timeout, Map map) {
  if (timeout != 10 * sim::kSecond) map.Add("timeout", FormatDuration(timeout));
  return map.Text();
}

// Quoted in each case, because the text may hold an Enter, which has to be written as an escape.
Written Write(const step::Type& t) { return {t.burst ? "type-burst" : "type", Quote(TypedText(t.bytes))}; }
// The name is enough: reading looks up press, release, scan and code from it again.
Written Write(const step::Key& k) { return {"key", Name(k.name)}; }
Written Write(const step::Wait& w) {
  return {"wait", w.until ? "{until: " + FormatDuration(w.duration) + "}" : FormatDuration(w.duration)};
}
Written Write(const step::PressButton& p) {
  const step::PressButton plain;
  // With default timing and bounce the count is written even if it is the default. In the map
  // below, each member equal to its default is left out; at least one remains, so the map is never
  // empty.
  if (p.every == plain.every && p.bounce == plain.bounce) return {"press-button", Number(p.count)};
  Map map;
  if (p.count != plain.count) map.Add("count", Number(p.count));
  if (p.every != plain.every) map.Add("every", FormatDuration(p.every));
  if (p.bounce != plain.bounce) map.Add("bounce", BounceText(p.bounce));
  return {"press-button", map.Text()};
}
Written Write(const step::SetSwitches& s) { return {"set-switches", Quote(sim::FormatSwitchBits(s.on_mask))}; }
Written Write(const step::SetSwitch& s) {
  return {"set-switch", Map().Add("n", Number(s.n)).Add("on", Bool(s.on)).Text()};
}
Written Write(const step::SetSignal& s) {
  if (!s.jitter) return {"set-signal", FrequencyYaml(s.hz)};
  Map map;
  map.Add("hz", FrequencyYaml(s.hz));
  // A default jitter is left out but the map form stays, since reading {hz: ...} sets a default
  // Jitter again.
  if (*s.jitter != sim::Jitter{}) map.Add("jitter", JitterText(*s.jitter));
  return {"set-signal", map.Text()};
}
// Only the file name is written; the waveform itself is read from that file again.
Written Write(const step::SignalFile& f) { return {"signal-file", Name(f.file)}; }
Written Write(const step::PowerCut& c) {
  switch (c.when) {
    case step::PowerCut::When::kNow:
      // An immediate cut has no value and leaves the switch for the return at the end.
      break;
    case step::PowerCut::When::kAt:
      return {"power-cut", "{at: " + FormatDuration(c.at) + "}"};
    case step::PowerCut::When::kInWrite:
      return {"power-cut", Map().Add("write", Number(c.write)).Add("keep", Number(c.keep)).Text()};
  }
  return {"power-cut", ""};
}
Written Write(const step::PowerOn& on) {
  return {"power-on", on.after == 0 ? "" : "{after: " + FormatDuration(on.after) + "}"};
}
Written Write(const step::DiskFault& f) {
  // The bare word is used only when clear stands alone; together with faults it becomes the key
  // "clear: true" in the map.
  if (f.clear && !f.full_at && !f.error_at && !f.short_write) return {"disk-fault", "clear"};
  Map map;
  if (f.clear) map.Add("clear", "true");
  if (f.full_at) map.Add("full-at", std::to_string(*f.full_at));
  if (f.error_at) {
    map.Add("error-at", Map().Add("op", sim::DiskOpName(f.error_at->op)).Add("k", Number(f.error_at->k)).Text());
  }
  if (f.short_write) {
    map.Add("short-write", Map().Add("k", Number(f.short_write->k)).Add("keep", Number(f.short_write->keep)).Text());
  }
  return {"disk-fault", map.Text()};
}
Written Write(const step::ExpectWindow& e) { return {"expect-window", WindowCheckMap(e.check).Text()}; }
Written Write(const step::WaitWindow& w) { return {"wait-window", TimeoutOf(w.timeout, WindowCheckMap(w.check))}; }
Written Write(const step::ExpectScreen& e) {
  Map map;
  // The glyphs are not written, as reading derives them from the text.
  map.Add("row", Number(e.row)).Add("col", Number(e.col)).Add("text", Quote(e.text));
  if (e.attr) map.Add("attr", Number(*e.attr));
  return {"expect-screen", map.Text()};
}
Written Write(const step::ExpectLeds& e) { return {"expect-leds", Quote(sim::FormatSwitchBits(e.lit))}; }
Written Write(const step::ExpectPort& e) {
  return {"expect-port", Map().Add("port", Port(e.port)).Add("value", Byte(e.value)).Text()};
}
Written Write(const step::ExpectPortBytes& e) {
  Map map;
  map.Add("port", Port(e.port)).Add("values", FlowList(e.values, Byte)).AddIf("since", e.since, NameText);
  return {e.writes ? "expect-port-writes" : "expect-port-reads", map.Text()};
}
Written Write(const step::ExpectPortSequence& e) {
  const auto access = [](const step::PortAccess& a) {
    // Appended piece by piece: g++ 12 at -O3 takes "x " + s for an
    // overlapping copy (-Wrestrict).
    std::string text = a.write ? "out " : "in ";
    text.append(Port(a.port));
    // Without a byte the text ends after the port, as in "in 0x309", which is the form
    // PortAccessOf reads back with no value.
    if (a.value) text.append(" ").append(Byte(*a.value));
    return Quote(text);
  };
  Map map;
  map.Add("ports", FlowList(e.ports, Port)).Add("accesses", FlowList(e.accesses, access));
  map.AddIf("since", e.since, NameText);
  return {"expect-port-sequence", map.Text()};
}
Written Write(const step::ExpectLog& e) { return {"expect-log", FlowList(e.texts, QuoteText)}; }
Written Write(const step::ExpectFile& e) {
  Map map;
  map.Add("name", Name(e.name));
  // A missing file has to be said outright. An existing one is named as such only when neither
  // size nor bytes are given, because reading refuses a name on its own.
  if (!e.exists || (!e.size && !e.bytes)) map.Add("exists", Bool(e.exists));
  if (e.size) map.Add("size", std::to_string(*e.size));
  if (e.bytes) map.Add("bytes-hex", Quote(HexText(*e.bytes)));
  return {"expect-file", map.Text()};
}
Written Write(const step::ExpectExit& e) {
  if (e.timeout == step::ExpectExit{}.timeout) return {"expect-exit", Number(e.code)};
  return {"expect-exit", TimeoutOf(e.timeout, Map().Add("code", Number(e.code)))};
}
Written Write(const step::Screenshot& s) {
  if (!s.compare_with) return {"screenshot", Name(s.file)};
  return {"screenshot", Map().Add("file", Name(s.file)).Add("compare-with", Name(*s.compare_with)).Text()};
}
Written Write(const step::TraceStart&) { return {"trace-start", ""}; }
Written Write(const step::TraceStop&) { return {"trace-stop", ""}; }
Written Write(const step::Mark& m) { return {"mark", Name(m.name)}; }
Written Write(const step::ExpectOutput& e) { return {"expect-output", OutputCheckMap(e.check).Text()}; }
Written Write(const step::WaitOutput& w) { return {"wait-output", TimeoutOf(w.timeout, OutputCheckMap(w.check))}; }

Written WriteAction(const Action& action) {
  // The overload is chosen by the type the variant holds, so a step type added to Action without a
  // Write does not compile.
  return std::visit([](const auto& a) { return Write(a); }, action);
}

}  // namespace

std::string FrequencyYaml(std::uint32_t hz) {
  // Zero is divisible by each unit and would come out as 0MHz without this line. Otherwise the
  // largest unit that divides evenly is used, so no digits are lost: 2000000 gives 2MHz, 40000
  // gives 40kHz and 1500 gives 1500Hz.
  if (hz == 0) return "0";
  if (hz % 1'000'000 == 0) return std::to_string(hz / 1'000'000) + "MHz";
  return hz % 1000 == 0 ? std::to_string(hz / 1000) + "kHz" : std::to_string(hz) + "Hz";
}

std::string ToYaml(const Action& action) {
  const Written w = WriteAction(action);
  // A step without a value ends in a bare colon, as in "power-on:", which YAML reads as null.
  return w.value.empty() ? w.kind + ":" : w.kind + ": " + w.value;
}

std::string ToYaml(const Step& step) {
  if (!step.at) return ToYaml(step.action);
  const Written w = WriteAction(step.action);
  // A step with a time needs a second key, so it is written as a flow map. There a missing value
  // is spelled "~", the explicit null, which the steps without a value accept when read.
  return "{" + w.kind + ": " + (w.value.empty() ? "~" : w.value) + ", at: " + FormatDuration(*step.at) + "}";
}

}  // namespace scenario
