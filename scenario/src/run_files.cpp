// Runs a list of scenario files and reports on them: a line each, the
// summary, and the JUnit report.
#include <sched.h>
#include <utf8.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string_view>
#include <mutex>
#include <set>
#include <thread>

#include "host/output_file.h"
#include "scenario/runner.h"
#include "scenario/text.h"

namespace scenario {

namespace fs = std::filesystem;

namespace {

// In an attribute, a line break or tab is kept as a character reference:
// a reader turns a bare one into a space. Bytes that are no UTF-8 become
// '?', as the report says it is UTF-8.
std::string XmlEscaped(const std::string& raw, bool attribute = false) {
  std::string text;
  utf8::replace_invalid(raw.begin(), raw.end(), std::back_inserter(text), '?');
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\r': out += attribute ? "&#13;" : "\r"; break;
      default:
        // XML 1.0 has no way to carry the other control characters.
        out += (c >= 0 && c < 0x20) ? '?' : c;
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

// A word as a shell reads it back.
std::string ShellWord(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("_./-+:,=@%").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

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
    out += "    <testcase name=\"" + XmlEscaped(r.name, true) + "\" classname=\"" + XmlEscaped(r.file, true) +
           "\" file=\"" + XmlEscaped(r.file, true) + "\" time=\"" + Seconds(r.wall_seconds) + "\"";
    if (r.status == FileResult::Status::kPassed) {
      out += "/>\n";
      continue;
    }
    const char* tag = r.status == FileResult::Status::kFailed ? "failure" : "error";
    out += ">\n      <" + std::string(tag) + " message=\"" + XmlEscaped(FirstLine(r.message), true) + "\">" +
           XmlEscaped(r.message) + "</" + tag + ">\n    </testcase>\n";
  }
  out += "  </testsuite>\n</testsuites>\n";
  return out;
}

std::vector<std::string> RunFolderNames(const std::vector<std::string>& files) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const std::string& file : files) {
    std::string stem = fs::path(file).stem().string();
    if (stem.empty() || stem == "." || stem == "..") stem = "scenario";
    std::string name = stem;
    for (int n = 2; !taken.insert(name).second; ++n) name = stem + "-" + std::to_string(n);
    names.push_back(std::move(name));
  }
  return names;
}

namespace {

// One file's run: its result and what it prints, kept until it is its turn.
// A file's lines: "ok", or "FAIL" and its report, in one stream as test
// runners keep them, so that a redirected report is whole.
struct FileRun {
  FileResult result;
  std::string out;
  std::string warnings;  // for standard error, before out
};

// An empty folder of this name inside parent, for one of several runs.
bool FreshSubfolder(const std::string& parent, const std::string& name, std::string* folder,
                    std::string* error) {
  const fs::path path = fs::absolute(parent) / name;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  // A file of the user's under that name stays.
  if (fs::exists(status) && !fs::is_directory(status)) {
    *error = Quote(path.string()) + " is in the way of the run's folder: it is not a folder";
    return false;
  }
  fs::remove_all(path, ec);
  if (!ec) fs::create_directories(path, ec);
  if (ec) {
    *error = "cannot make the folder " + Quote(path.string()) + ": " + ec.message();
    return false;
  }
  *folder = path.string();
  return true;
}

// The file's lines for its outcome.
void Tell(const std::string& file, const Scenario& scenario, const Outcome& outcome,
          const RunSettings& settings, FileRun* run) {
  FileResult& result = run->result;
  run->out = outcome.statistics;
  if (outcome.Passed()) {
    result.status = FileResult::Status::kPassed;
    run->out += "ok    " + Printable(result.name) + " (" + Printable(file) + ")\n";
    return;
  }
  result.status = FileResult::Status::kFailed;
  result.message = outcome.failure ? Report(scenario, *outcome.failure) : file + ": " + outcome.error + "\n";
  if (outcome.failure && !settings.program.empty() && !settings.look_back) {
    result.message += "  look at it: " + settings.program + " --scenario " + ShellWord(file) + " --web 8080\n";
  }
  run->out += "FAIL  " + Printable(result.name) + " (" + Printable(file) + ")\n" + Printable(result.message);
}

// told, when the run is looked back at: given the file's lines before that
// begins, which the run then does not repeat.
FileRun RunOne(const std::string& file, const std::string& folder_name, bool several,
               const RunSettings& settings, const MainRoutine& main_routine,
               const std::function<void(const FileRun&)>& told = {}) {
  const auto start = std::chrono::steady_clock::now();
  FileRun run;
  FileResult& result = run.result;
  result.file = file;
  ParseResult parsed = ParseFile(file);
  if (!parsed.scenario) {
    result.status = FileResult::Status::kInvalid;
    result.name = file;
    result.message = parsed.error;
    run.out = Printable(parsed.error) + "\n";
  } else {
    result.name = parsed.scenario->name;
    for (const std::string& warning : parsed.warnings) run.warnings += Printable(warning) + "\n";
    RunSettings run_settings = settings;
    Outcome outcome;
    bool ready = true;
    if (several) {
      // Each keeps its recordings, its disk and its output apart from the
      // others', under a name no other file of the run has.
      run_settings.trace = settings.trace.ForRun(folder_name);
      if (settings.disk) {
        ready = FreshSubfolder(*settings.disk, folder_name, &*run_settings.disk, &outcome.error);
      }
      if (ready && !settings.output_dir.empty()) {
        ready = FreshSubfolder(settings.output_dir, folder_name, &run_settings.output_dir,
                               &outcome.error);
      }
    }
    bool looked_back = false;
    if (settings.look_back) {
      run_settings.look_back = [&](const RunEnd& ending) {
        Tell(file, *parsed.scenario, ending.outcome, settings, &run);
        if (told) told(run);
        run.warnings.clear();  // said once
        looked_back = true;
        settings.look_back(ending);
      };
    }
    if (ready) outcome = Run(*parsed.scenario, run_settings, main_routine);
    Tell(file, *parsed.scenario, outcome, settings, &run);
    if (looked_back) {
      // Only what came after: the recorder's statistics.
      run.out = outcome.statistics;
    }
  }
  result.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

// Whether a thread can have a current folder of its own, as every run
// changes into its disk folder.
bool ThreadsHaveTheirOwnFolder() {
  bool own = false;
  std::thread([&own] { own = ::unshare(CLONE_FS) == 0; }).join();
  return own;
}

}  // namespace

int RunFiles(const std::vector<std::string>& files, const RunSettings& settings,
             const MainRoutine& main_routine, const std::string& junit_path, std::ostream& out,
             std::ostream& err) {
  const std::vector<std::string> folder_names = RunFolderNames(files);
  const bool several = files.size() > 1;
  std::vector<FileRun> runs(files.size());
  std::size_t passed = 0, failed = 0, invalid = 0;
  auto say = [&](const FileRun& run) {
    err << run.warnings << std::flush;
    out << run.out << std::flush;
  };
  auto print = [&](const FileRun& run) {
    say(run);
    passed += run.result.status == FileResult::Status::kPassed;
    failed += run.result.status == FileResult::Status::kFailed;
    invalid += run.result.status == FileResult::Status::kInvalid;
  };

  std::size_t jobs = std::min<std::size_t>(std::max(settings.jobs, 1u), files.size());
  if (jobs > 1 && !ThreadsHaveTheirOwnFolder()) {
    err << "--jobs: this system gives a thread no folder of its own; the files run one by one\n";
    jobs = 1;
  }
  if (jobs <= 1) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      runs[i] = RunOne(files[i], folder_names[i], several, settings, main_routine, say);
      print(runs[i]);
    }
  } else {
    // Each board runs on a thread of its own; the lines come in file order,
    // each as soon as it and the ones before it are done.
    std::mutex mutex;
    std::condition_variable done_one;
    std::vector<bool> done(files.size(), false);
    std::size_t next = 0;
    std::vector<std::thread> workers;
    for (std::size_t w = 0; w < jobs; ++w) {
      workers.emplace_back([&] {
        ::unshare(CLONE_FS);
        for (;;) {
          std::size_t i;
          {
            std::lock_guard lock(mutex);
            if (next == files.size()) return;
            i = next++;
          }
          FileRun run = RunOne(files[i], folder_names[i], several, settings, main_routine);
          std::lock_guard lock(mutex);
          runs[i] = std::move(run);
          done[i] = true;
          done_one.notify_all();
        }
      });
    }
    for (std::size_t printed = 0; printed < files.size(); ++printed) {
      std::unique_lock lock(mutex);
      done_one.wait(lock, [&] { return done[printed]; });
      lock.unlock();
      print(runs[printed]);
    }
    for (std::thread& worker : workers) worker.join();
  }

  std::vector<FileResult> results;
  for (FileRun& run : runs) results.push_back(std::move(run.result));
  // Counts added after these two keep the line readable as before.
  out << "scenarios: " << passed << " passed, " << failed << " failed";
  if (invalid) out << ", " << invalid << " invalid";
  out << "\n" << std::flush;
  if (!junit_path.empty()) {
    if (std::string error; !host::WriteFile(junit_path, JunitXml(results), &error)) {
      err << Printable(error) << "\n";
      ++failed;
    }
  }
  return invalid ? 2 : failed ? 1 : 0;
}

}  // namespace scenario
