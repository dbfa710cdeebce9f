// Runs a list of scenario files and reports on them: a line each, the
// summary, and the JUnit report.
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utf8.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <string_view>
#include <set>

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

// What a worker process sends: a file taken, or a file's run, framed as
// kind, file index and length.
enum class Record : std::uint8_t { kTaken = 1, kDone = 2 };

void PutText(std::string* to, const std::string& text) {
  const std::uint64_t n = text.size();
  to->append(reinterpret_cast<const char*>(&n), sizeof n);
  to->append(text);
}

bool TakeText(std::string_view* from, std::string* text) {
  std::uint64_t n = 0;
  if (from->size() < sizeof n) return false;
  std::memcpy(&n, from->data(), sizeof n);
  from->remove_prefix(sizeof n);
  if (from->size() < n) return false;
  text->assign(from->substr(0, n));
  from->remove_prefix(n);
  return true;
}

std::string Encode(const FileRun& run) {
  std::string bytes(1, static_cast<char>(run.result.status));
  bytes.append(reinterpret_cast<const char*>(&run.result.wall_seconds), sizeof run.result.wall_seconds);
  for (const std::string* text : {&run.result.file, &run.result.name, &run.result.message, &run.out, &run.warnings}) {
    PutText(&bytes, *text);
  }
  return bytes;
}

std::optional<FileRun> Decode(std::string_view bytes) {
  FileRun run;
  if (bytes.size() < 1 + sizeof run.result.wall_seconds) return std::nullopt;
  run.result.status = static_cast<FileResult::Status>(bytes[0]);
  std::memcpy(&run.result.wall_seconds, bytes.data() + 1, sizeof run.result.wall_seconds);
  bytes.remove_prefix(1 + sizeof run.result.wall_seconds);
  for (std::string* text : {&run.result.file, &run.result.name, &run.result.message, &run.out, &run.warnings}) {
    if (!TakeText(&bytes, text)) return std::nullopt;
  }
  return run;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool Send(int fd, Record kind, std::uint64_t index, const std::string& payload) {
  std::string bytes(1, static_cast<char>(kind));
  bytes.append(reinterpret_cast<const char*>(&index), sizeof index);
  PutText(&bytes, payload);
  return WriteAll(fd, bytes);
}

// Coverage counters of a worker: its own from the fork on, written as it
// leaves without the exit handlers.
extern "C" void __gcov_reset() __attribute__((weak));
extern "C" void __gcov_dump() __attribute__((weak));

// The run of a file whose worker went before it answered.
FileRun Lost(const std::string& file, int status) {
  FileRun run;
  run.result.file = file;
  run.result.name = file;
  run.result.status = FileResult::Status::kFailed;
  std::string how = WIFSIGNALED(status) ? std::string("signal ") + std::to_string(WTERMSIG(status)) + " (" +
                                              strsignal(WTERMSIG(status)) + ")"
                                        : "exit code " + std::to_string(WEXITSTATUS(status));
  run.result.message = file + ": the board's process ended with " + how + " before the run was over\n";
  run.out = "FAIL  " + Printable(file) + " (" + Printable(file) + ")\n" + Printable(run.result.message);
  return run;
}

// Runs the files in worker processes, each forked from this one before it
// runs any board: a board gets the program's heap and statics as a fresh
// process has them, and the workers share no allocator. Each worker takes
// the next file from a counter they share and sends its run back; told
// gets the runs in file order, each as soon as it and the ones before it
// are in. A worker that dies fails the file it had taken, and a new one
// goes on with the rest. False when no worker could be started.
bool RunInWorkers(const std::vector<std::string>& files, const std::vector<std::string>& folder_names,
                  std::size_t jobs, const RunSettings& settings, const MainRoutine& main_routine,
                  const std::function<void(FileRun&&)>& told) {
  void* shared = ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return false;
  auto* next = new (shared) std::atomic<std::uint64_t>(0);
  struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::string buffer;
    std::optional<std::uint64_t> taken;
  };
  std::vector<Worker> workers;
  std::vector<std::optional<FileRun>> runs(files.size());
  auto start_worker = [&] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return false;
    }
    if (pid == 0) {
      // Ended as a signal ends any run, its scratch folders removed.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (__gcov_reset) __gcov_reset();
      ::close(fds[0]);
      for (const Worker& w : workers) ::close(w.fd);
      for (;;) {
        const std::uint64_t i = next->fetch_add(1);
        if (i >= files.size()) break;
        if (!Send(fds[1], Record::kTaken, i, "")) break;
        const FileRun run = RunOne(files[i], folder_names[i], true, settings, main_routine);
        if (!Send(fds[1], Record::kDone, i, Encode(run))) break;
      }
      if (__gcov_dump) __gcov_dump();
      ::_exit(0);
    }
    ::close(fds[1]);
    workers.push_back({pid, fds[0], {}, std::nullopt});
    return true;
  };
  for (std::size_t w = 0; w < jobs; ++w) {
    if (!start_worker() && workers.empty()) {
      ::munmap(shared, sizeof *next);
      return false;
    }
  }
  std::size_t printed = 0;
  while (!workers.empty()) {
    std::vector<pollfd> polled;
    for (const Worker& w : workers) polled.push_back({w.fd, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (std::size_t k = workers.size(); k-- > 0;) {
      if (polled[k].revents == 0) continue;
      Worker& w = workers[k];
      char chunk[65536];
      const ssize_t n = ::read(w.fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        w.buffer.append(chunk, static_cast<std::size_t>(n));
        for (;;) {
          std::string_view rest(w.buffer);
          const std::size_t head = 1 + sizeof(std::uint64_t);
          if (rest.size() < head) break;
          const auto kind = static_cast<Record>(rest[0]);
          std::uint64_t index = 0;
          std::memcpy(&index, rest.data() + 1, sizeof index);
          rest.remove_prefix(head);
          std::string payload;
          if (!TakeText(&rest, &payload)) break;
          w.buffer.erase(0, w.buffer.size() - rest.size());
          if (index >= files.size()) continue;
          if (kind == Record::kTaken) {
            w.taken = index;
          } else if (std::optional<FileRun> run = Decode(payload)) {
            runs[index] = std::move(*run);
            w.taken.reset();
          }
        }
        continue;
      }
      // Gone: what it had taken failed, and the rest goes on in a new one.
      ::close(w.fd);
      int status = 0;
      while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
      }
      const std::optional<std::uint64_t> taken = w.taken;
      workers.erase(workers.begin() + static_cast<std::ptrdiff_t>(k));
      if (taken) {
        runs[*taken] = Lost(files[*taken], status);
        if (next->load() < files.size()) start_worker();
      }
    }
    while (printed < files.size() && runs[printed]) told(std::move(*runs[printed++]));
  }
  ::munmap(shared, sizeof *next);
  // A file no worker could take: none could be started again.
  for (; printed < files.size(); ++printed) {
    told(runs[printed] ? std::move(*runs[printed]) : Lost(files[printed], 0));
  }
  return true;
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

  const std::size_t jobs = std::min<std::size_t>(std::max(settings.jobs, 1u), files.size());
  bool in_workers = false;
  if (jobs > 1 && !settings.look_back && !settings.watch) {
    std::size_t i = 0;
    in_workers = RunInWorkers(files, folder_names, jobs, settings, main_routine, [&](FileRun&& run) {
      runs[i] = std::move(run);
      print(runs[i++]);
    });
    if (!in_workers) err << "--jobs: cannot start a worker process (" << std::strerror(errno) << "); the files run one by one\n";
  }
  if (!in_workers) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      runs[i] = RunOne(files[i], folder_names[i], several, settings, main_routine, say);
      print(runs[i]);
    }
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
