/*
 * Reads scenario nodes as checked values. A scalar passes through Scalar, then a parser or a check
 * of its own, and a fault leaves through Fail as an exception with the node's line, so a reader
 * that returns has a valid value. The context a caller hands in heads the message, which is how a
 * nested key such as "expect-port: value" is named.
 */
#include "yaml_fields.h"

#include <charconv>
#include <optional>

#include "host/common_options.h"
#include "scenario/text.h"
#include "sim/card_text.h"

namespace scenario::reading {

const std::string& Value::Scalar() const {
  // Static, since a reference is returned and must outlive the call for a node that is no scalar.
  static const std::string kNone;
  return IsScalar() ? data_->text : kNone;
}

std::size_t Value::size() const {
  // Keys and values alternate in items, so six items are three entries.
  if (IsMap()) return data_->items.size() / 2;
  return IsSequence() ? data_->items.size() : 0;
}

// Empty for a map too, so operator[], which checks no bounds, is for lists alone. The span points
// into the node's data and must not outlive it.
std::span<const Value> Value::Items() const {
  return IsSequence() ? std::span<const Value>(data_->items) : std::span<const Value>();
}

Value::Entries Value::MapEntries() const {
  return Entries(IsMap() ? std::span<const Value>(data_->items) : std::span<const Value>());
}

[[noreturn]] void Fail(const Value& at, const std::string& message) {
  throw Invalid{LineOf(at), message};
}

std::string Scalar(const Value& node, const std::string& context, std::string_view what) {
  if (!node.IsScalar()) Fail(node, context + ": expected " + std::string(what));
  return node.Scalar();
}

std::uint32_t Whole(const Value& node, const std::string& context, std::uint32_t min,
                    std::uint32_t max) {
  const std::string text = Scalar(node, context, "a number");
  std::optional<std::uint32_t> value = ParseWhole(text, max);
  // ParseWhole has checked the upper bound only; "0" with min 1 parses and is refused here.
  if (!value || *value < min) {
    Fail(node, context + ": \"" + text + "\" is not a number from " + std::to_string(min) +
                   " to " + std::to_string(max));
  }
  return *value;
}

int Integer(const Value& node, const std::string& context) {
  const std::string text = Scalar(node, context, "a whole number");
  int value = 0;
  // A minus sign is taken, a plus sign is not. The end check refuses a tail, as in "3x", and ec a
  // number too large for int.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
    Fail(node, context + ": \"" + text + "\" is not a whole number");
  }
  return value;
}

bool Boolean(const Value& node, const std::string& context) {
  const std::string text = Scalar(node, context, "true or false");
  if (text == "true") return true;
  if (text == "false") return false;
  Fail(node, context + ": \"" + text + "\" is not true or false");
}

sim::Nanos Duration(const Value& node, const std::string& context) {
  return Parsed(node, context, "a duration such as 250ms",
                std::string("is not ") + host::kDurationForms, host::ParseDuration);
}

std::uint8_t Bits(const Value& node, const std::string& context) {
  return Parsed(node, context, "eight digits 0 or 1", "is not eight digits 0 or 1, number 0 first",
                sim::ParseSwitchBits);
}

std::uint32_t Frequency(const Value& node, const std::string& context) {
  return Parsed(node, context, "a frequency such as 100kHz",
                std::string("is not ") + sim::kFrequencyForms, sim::ParseFrequency);
}

std::vector<std::string> Texts(const Value& node, const std::string& context) {
  if (!node.IsSequence()) Fail(node, context + ": expected a list of texts");
  std::vector<std::string> texts;
  // Fails on the item, so that the message has that item's line and not the list's.
  for (const Value& item : node.Items()) texts.push_back(Scalar(item, context, "a text"));
  return texts;
}

std::string HexBytes(const Value& node, const std::string& context) {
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
    // The length is tested first, so text[i + 1] is never read past the end. The two digits must
    // touch: "5 3" fails, as the space is no digit.
    if (i + 1 >= text.size() || digit(text[i]) < 0 || digit(text[i + 1]) < 0) {
      Fail(node, context + ": \"" + text + "\" is not hex bytes, two digits each, e.g. \"53 79\"");
    }
    // "53" gives 5 * 16 + 3 = 83, the letter S.
    bytes += static_cast<char>(digit(text[i]) * 16 + digit(text[i + 1]));
    i += 2;
  }
  return bytes;
}

std::string FileName(const Value& node, const std::string& context, std::string_view folder) {
  const std::string name = Scalar(node, context, "a file name");
  // Refusing every slash also covers "../a" and absolute paths; "." and ".." have none and need
  // their own test. A NUL would end the name early in a C call.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    Fail(node, context + ": \"" + name + "\" is not a file name in " + std::string(folder));
  }
  return name;
}

}  // namespace scenario::reading
