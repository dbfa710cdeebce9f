// Runs a list of scenario files and reports on them: a line each, the
// summary, and the JUnit report.
#include <chrono>
#include <cstdio>
#include <fstream>

#include "scenario/runner.h"
#include "text.h"

namespace scenario {

namespace {

std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // XML 1.0 has no way to carry the other control characters.
        out += (c >= 0 && c < 0x20 && c != '\t' && c != '\n' && c != '\r') ? '?' : c;
    }
  }
  return out;
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", s);
  return text;
}

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

std::string JunitXml(const std::vector<FileResult>& results) {
  int failures = 0, errors = 0;
  double total = 0;
  for (const FileResult& r : results) {
    failures += r.status == FileResult::Status::kFailed;
    errors += r.status == FileResult::Status::kInvalid;
    total += r.wall_seconds;
  }
  const std::string counts = " tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\"";
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites" + counts + " time=\"" + Seconds(total) + "\">\n";
  out += "  <testsuite name=\"scenarios\"" + counts + " time=\"" + Seconds(total) + "\">\n";
  for (const FileResult& r : results) {
    out += "    <testcase name=\"" + XmlEscaped(r.name) + "\" classname=\"" + XmlEscaped(r.file) +
           "\" file=\"" + XmlEscaped(r.file) + "\" time=\"" + Seconds(r.wall_seconds) + "\"";
    if (r.status == FileResult::Status::kPassed) {
      out += "/>\n";
      continue;
    }
    const char* tag = r.status == FileResult::Status::kFailed ? "failure" : "error";
    out += ">\n      <" + std::string(tag) + " message=\"" + XmlEscaped(FirstLine(r.message)) + "\">" +
           XmlEscaped(r.message) + "</" + tag + ">\n    </testcase>\n";
  }
  out += "  </testsuite>\n</testsuites>\n";
  return out;
}

int RunFiles(const std::vector<std::string>& files, const RunSettings& settings,
             const MainRoutine& main_routine, const std::string& junit_path, std::ostream& out,
             std::ostream& err) {
  std::vector<FileResult> results;
  std::size_t passed = 0, failed = 0, invalid = 0;
  for (const std::string& file : files) {
    const auto start = std::chrono::steady_clock::now();
    FileResult result;
    result.file = file;
    ParseResult parsed = ParseFile(file);
    if (!parsed.scenario) {
      result.status = FileResult::Status::kInvalid;
      result.name = file;
      result.message = parsed.error;
      err << Printable(parsed.error) << "\n" << std::flush;
      ++invalid;
    } else {
      result.name = parsed.scenario->name;
      RunSettings run_settings = settings;
      if (files.size() > 1) run_settings.trace = settings.trace.ForRun(parsed.scenario->name);
      Outcome outcome = Run(*parsed.scenario, run_settings, main_routine);
      out << outcome.statistics;
      if (outcome.Passed()) {
        out << "ok    " << Printable(result.name) << " (" << Printable(file) << ")\n" << std::flush;
        ++passed;
      } else {
        result.status = FileResult::Status::kFailed;
        result.message = outcome.failure ? Report(*parsed.scenario, *outcome.failure)
                                         : file + ": " + outcome.error + "\n";
        out << std::flush;
        err << "FAIL  " << Printable(result.name) << " (" << Printable(file) << ")\n"
            << Printable(result.message) << std::flush;
        ++failed;
      }
    }
    result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    results.push_back(std::move(result));
  }
  // Counts added after these two keep the line readable as before.
  out << "scenarios: " << passed << " passed, " << failed << " failed";
  if (invalid) out << ", " << invalid << " invalid";
  out << "\n" << std::flush;
  if (!junit_path.empty()) {
    std::ofstream junit(junit_path, std::ios::binary | std::ios::trunc);
    junit << JunitXml(results);
    junit.close();
    if (!junit) {
      err << "cannot write the JUnit report to \"" << Printable(junit_path) << "\"\n";
      ++failed;
    }
  }
  return invalid ? 2 : failed ? 1 : 0;
}

}  // namespace scenario
