// The pieces a scenario file is read with: its nodes as the reader builds
// them from the parser's events, its scalars, checked and turned into
// values, and maps with a fixed set of keys. A fault throws InvalidYaml with
// the line it is on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/nearest_name.h"
#include "scenario/step_codec.h"
#include "sim/time.h"

namespace scenario::reading {

using Invalid = InvalidYaml;

// A node of the file: a handle, cheap to copy, so that an alias shares the
// node it names as yaml-cpp's own nodes do (with that node's line). A
// default one is undefined: a key that is absent.
class Value {
 public:
  enum class Type : std::uint8_t { kUndefined, kNull, kScalar, kSequence, kMap };

  // What a builder fills in before the node is handed on.
  struct Data {
    Type type = Type::kUndefined;
    bool plain = false;  // a scalar neither quoted nor tagged
    int line = 0;        // from 1; 0: unknown
    std::string text;
    std::vector<Value> items;  // a list's items; a map's keys and values in turn
  };

  Value() = default;
  explicit Value(std::shared_ptr<const Data> data) : data_(std::move(data)) {}

  Type Kind() const { return data_ ? data_->type : Type::kUndefined; }
  bool IsDefined() const { return Kind() != Type::kUndefined; }
  explicit operator bool() const { return IsDefined(); }
  bool IsNull() const { return Kind() == Type::kNull; }
  bool IsScalar() const { return Kind() == Type::kScalar; }
  bool IsSequence() const { return Kind() == Type::kSequence; }
  bool IsMap() const { return Kind() == Type::kMap; }
  // Empty unless a scalar.
  const std::string& Scalar() const;
  // Unquoted and untagged, so that YAML took no escapes in it.
  bool Plain() const { return data_ && data_->plain; }
  int Line() const { return data_ ? data_->line : 0; }

  // A list's items, a map's entries.
  std::size_t size() const;
  std::span<const Value> Items() const;
  const Value& operator[](std::size_t i) const { return Items()[i]; }
  struct Entry {
    const Value& first;
    const Value& second;
  };
  class Entries {
   public:
    class iterator {
     public:
      explicit iterator(const Value* at) : at_(at) {}
      Entry operator*() const { return {at_[0], at_[1]}; }
      iterator& operator++() {
        at_ += 2;
        return *this;
      }
      bool operator==(const iterator&) const = default;

     private:
      const Value* at_;
    };
    explicit Entries(std::span<const Value> items) : items_(items) {}
    iterator begin() const { return iterator(items_.data()); }
    iterator end() const { return iterator(items_.data() + items_.size()); }

   private:
    std::span<const Value> items_;
  };
  Entries MapEntries() const;

 private:
  std::shared_ptr<const Data> data_;
};

inline int LineOf(const Value& node) { return node.Line(); }
[[noreturn]] void Fail(const Value& at, const std::string& message);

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
  Fields(const Value& map, const std::string& context,
         std::initializer_list<std::string_view> allowed)
      : map_(map), context_(context) {
    if (!map.IsMap()) Fail(map, context + ": expected a map of " + List(allowed));
    for (const auto& entry : map.MapEntries()) {
      const Value& key = entry.first;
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
  Value Get(std::string_view name) const {
    const Entry* e = Find(name);
    return e ? e->value : Value();
  }
  Value Require(std::string_view name) const {
    const Entry* e = Find(name);
    if (!e) Fail(map_, context_ + ": missing \"" + std::string(name) + "\"");
    return e->value;
  }
  const Value& Map() const { return map_; }
  const std::string& Context() const { return context_; }

 private:
  struct Entry {
    std::string name;
    Value key, value;
  };
  const Entry* Find(std::string_view name) const {
    for (const Entry& e : entries_) {
      if (e.name == name) return &e;
    }
    return nullptr;
  }

  Value map_;
  std::string context_;
  std::vector<Entry> entries_;
};

std::string Scalar(const Value& node, const std::string& context, std::string_view what);
std::uint32_t Whole(const Value& node, const std::string& context, std::uint32_t min,
                    std::uint32_t max);
int Integer(const Value& node, const std::string& context);
bool Boolean(const Value& node, const std::string& context);

// A scalar through parse, or a failure saying what the text is not.
template <class Parse>
auto Parsed(const Value& node, const std::string& context, std::string_view wanted,
            std::string_view problem, Parse parse) {
  const std::string text = Scalar(node, context, wanted);
  auto value = parse(text);
  if (!value) Fail(node, context + ": \"" + text + "\" " + std::string(problem));
  return *value;
}

sim::Nanos Duration(const Value& node, const std::string& context);
std::uint8_t Bits(const Value& node, const std::string& context);
std::uint32_t Frequency(const Value& node, const std::string& context);
std::vector<std::string> Texts(const Value& node, const std::string& context);
std::string HexBytes(const Value& node, const std::string& context);
// A file name in the folder itself, never a path out of it.
std::string FileName(const Value& node, const std::string& context,
                     std::string_view folder = "the disk folder");

}  // namespace scenario::reading
