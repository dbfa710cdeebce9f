// The pieces a scenario file is read with: its scalars, checked and turned
// into values, and maps with a fixed set of keys. A fault throws
// InvalidYaml with the line it is on.
#pragma once

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/nearest_name.h"
#include "scenario/step_codec.h"
#include "sim/time.h"

namespace scenario::reading {

using Invalid = InvalidYaml;

int LineOf(const YAML::Node& node);
[[noreturn]] void Fail(const YAML::Node& at, const std::string& message);

template <class Names>
std::string List(const Names& names) {
  std::string out;
  for (std::string_view n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// "; did you mean NAME?" with the known name given was likely meant as, else
// " (expected NAME, ...)" with them all.
template <class Names>
std::string DidYouMean(std::string_view given, const Names& names) {
  if (std::optional<std::string> meant = host::NearestName(given, names)) return "; did you mean " + *meant + "?";
  return " (expected " + List(names) + ")";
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
        Fail(key, context + ": unknown key \"" + name + "\"" + DidYouMean(name, allowed));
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

std::string Scalar(const YAML::Node& node, const std::string& context, std::string_view what);
std::uint32_t Whole(const YAML::Node& node, const std::string& context, std::uint32_t min,
                    std::uint32_t max);
int Integer(const YAML::Node& node, const std::string& context);
bool Boolean(const YAML::Node& node, const std::string& context);

// A scalar through parse, or a failure saying what the text is not.
template <class Parse>
auto Parsed(const YAML::Node& node, const std::string& context, std::string_view wanted,
            std::string_view problem, Parse parse) {
  const std::string text = Scalar(node, context, wanted);
  auto value = parse(text);
  if (!value) Fail(node, context + ": \"" + text + "\" " + std::string(problem));
  return *value;
}

sim::Nanos Duration(const YAML::Node& node, const std::string& context);
std::uint8_t Bits(const YAML::Node& node, const std::string& context);
std::uint32_t Frequency(const YAML::Node& node, const std::string& context);
std::vector<std::string> Texts(const YAML::Node& node, const std::string& context);
std::string HexBytes(const YAML::Node& node, const std::string& context);
// A file name in the folder itself, never a path out of it.
std::string FileName(const YAML::Node& node, const std::string& context,
                     std::string_view folder = "the disk folder");

}  // namespace scenario::reading
