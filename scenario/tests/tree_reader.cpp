/*
 * Reads scenario text by way of yaml-cpp's node tree and compares two parse results, so that one
 * reader can be checked against another. ReadTree checks the bounds, loads the text and converts
 * the first document into the reader's Value nodes; ParseTextByTree hands it to ParseWith, which
 * makes the ParseResult. Difference then walks two results from errors down to single steps and
 * describes the first mismatch.
 */
#include "tree_reader.h"

#include <yaml-cpp/yaml.h>

#include <memory>
#include <sstream>

#include "reader.h"
#include "scenario/step_codec.h"

namespace scenario_testing {

namespace {

using scenario::reading::Value;

// yaml-cpp counts lines from 0, so a node on the top line gives 1; 0 is left to mean that the node
// has no position.
int LineOf(const YAML::Node& node) { return node.Mark().is_null() ? 0 : node.Mark().line + 1; }

// A copy at each alias: the bounds pass has refused what would not fit.
Value FromNode(const YAML::Node& node) {
  auto data = std::make_shared<Value::Data>();
  data->line = LineOf(node);
  switch (node.Type()) {
    case YAML::NodeType::Null:
      data->type = Value::Type::kNull;
      break;
    case YAML::NodeType::Scalar:
      data->type = Value::Type::kScalar;
      data->text = node.Scalar();
      // yaml-cpp tags an untagged plain scalar "?" and a quoted one "!", which keeps 123 apart
      // from "123".
      data->plain = node.Tag() == "?";
      break;
    case YAML::NodeType::Sequence:
      data->type = Value::Type::kSequence;
      for (const YAML::Node& item : node) data->items.push_back(FromNode(item));
      break;
    case YAML::NodeType::Map:
      data->type = Value::Type::kMap;
      // Keys and values alternate in one list: {a: 1, b: 2} becomes a, 1, b, 2, so a map of n
      // entries has 2n items.
      for (const auto& e : node) {
        data->items.push_back(FromNode(e.first));
        data->items.push_back(FromNode(e.second));
      }
      break;
    case YAML::NodeType::Undefined:
      break;
  }
  return Value(std::move(data));
}

scenario::reading::Document ReadTree(const std::string& text, const std::string&) {
  {
    // This pass has to come before FromNode, where nested aliases multiply: ten aliases to a list
    // of ten aliases already make a hundred copies. It uses up its own stream, and LoadAll starts
    // again from the text.
    std::istringstream in(text);
    YAML::Parser parser(in);
    scenario::reading::Bounds bounds(text.size());
    while (parser.HandleNextDocument(bounds)) {
    }
  }
  const std::vector<YAML::Node> documents = YAML::LoadAll(text);
  scenario::reading::Document doc;
  doc.documents = documents.size();
  // Only the first document is converted; of a second, just the count and its line are passed on.
  // Empty text leaves the root as Document makes it.
  if (documents.size() > 1) doc.second_line = LineOf(documents[1]);
  if (!documents.empty()) doc.root = FromNode(documents[0]);
  return doc;
}

std::string Steps(const std::vector<scenario::Step>& a, const std::vector<scenario::Step>& b) {
  if (a.size() != b.size()) return std::to_string(a.size()) + " steps against " + std::to_string(b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Lines are compared too, so equal actions read from different places count as a difference.
    if (a[i].kind != b[i].kind || a[i].line != b[i].line || a[i].at != b[i].at || !(a[i].action == b[i].action)) {
      return "step " + std::to_string(i) + ": " + scenario::ToYaml(a[i]) + " (line " + std::to_string(a[i].line) +
             ") against " + scenario::ToYaml(b[i]) + " (line " + std::to_string(b[i].line) + ")";
    }
  }
  return "";
}

bool SameDisk(const std::vector<scenario::DiskFile>& a, const std::vector<scenario::DiskFile>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].line != b[i].line || a[i].kind != b[i].kind || a[i].bytes != b[i].bytes ||
        a[i].records.size() != b[i].records.size()) {
      return false;
    }
    // The record counts were found equal above, so one index serves both lists.
    for (std::size_t r = 0; r < a[i].records.size(); ++r) {
      if (a[i].records[r].text != b[i].records[r].text || a[i].records[r].stamp != b[i].records[r].stamp) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

scenario::ParseResult ParseTextByTree(const std::string& text, const std::string& file) {
  return scenario::reading::ParseWith(ReadTree, text, file);
}

std::string Difference(const scenario::ParseResult& a, const scenario::ParseResult& b) {
  if (a.error != b.error) return "error \"" + a.error + "\" against \"" + b.error + "\"";
  if (a.warnings != b.warnings) return "the warnings differ";
  if (a.scenario.has_value() != b.scenario.has_value()) return "one gives a scenario, the other none";
  // Both results have the same has_value here, so one check covers the two dereferences below.
  if (!a.scenario) return "";
  const scenario::Scenario& x = *a.scenario;
  const scenario::Scenario& y = *b.scenario;
  if (x.file != y.file || x.name != y.name) return "the name differs";
  const sim::MachineConfig &p = x.board, &q = y.board;
  // The board is compared field by field, so a setting added to MachineConfig goes unnoticed until
  // it is listed here.
  if (p.year != q.year || p.month != q.month || p.day != q.day || p.hour != q.hour || p.minute != q.minute ||
      p.second != q.second || p.switches_on != q.switches_on || p.signal_hz != q.signal_hz ||
      p.power_on_at != q.power_on_at || p.ticking_kernel != q.ticking_kernel) {
    return "the board differs";
  }
  if (!SameDisk(x.disk, y.disk)) return "the disk differs";
  return Steps(x.steps, y.steps);
}

}  // namespace scenario_testing
