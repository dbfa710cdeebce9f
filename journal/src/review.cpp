#include "journal/review.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "journal/state_folder.h"
#include "sim/io_card.h"
#include "sim/machine.h"
#include "sim/task_table.h"

namespace journal {

namespace {

namespace fs = std::filesystem;

std::string Seconds(sim::Nanos t) {
  char text[40];
  std::snprintf(text, sizeof text, "%lld.%09lld s", static_cast<long long>(t / sim::kSecond),
                static_cast<long long>(t % sim::kSecond));
  return text;
}

// The view crosses from the replay's process as length-prefixed fields.
class Writer {
 public:
  void Number(std::uint64_t value) { out_.append(reinterpret_cast<const char*>(&value), sizeof value); }
  void Bytes(const std::string& text) {
    Number(text.size());
    out_ += text;
  }
  const std::string& Out() const { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(const std::string& in) : in_(in) {}
  std::uint64_t Number() {
    std::uint64_t value = 0;
    if (in_.size() - at_ < sizeof value) {
      ok_ = false;
      return 0;
    }
    std::memcpy(&value, in_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::string Bytes() {
    const std::uint64_t size = Number();
    if (!ok_ || in_.size() - at_ < size) {
      ok_ = false;
      return {};
    }
    std::string out = in_.substr(at_, size);
    at_ += size;
    return out;
  }
  bool Ok() const { return ok_ && at_ == in_.size(); }

 private:
  const std::string& in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

std::string Encode(const BoardView& v) {
  Writer w;
  w.Number(static_cast<std::uint64_t>(v.time));
  w.Number(v.inputs_taken);
  w.Bytes(std::string(reinterpret_cast<const char*>(v.cells.data()), sizeof v.cells));
  w.Number(static_cast<std::uint64_t>(v.cursor_x));
  w.Number(static_cast<std::uint64_t>(v.cursor_y));
  w.Number(v.cursor_visible);
  w.Bytes(v.screen_text);
  w.Number(v.leds_lit);
  w.Number(v.switches_on);
  w.Number(v.signal_hz);
  w.Bytes(v.tasks);
  w.Bytes(v.log);
  w.Number(v.ended);
  w.Bytes(v.diverged);
  return w.Out();
}

std::optional<BoardView> Decode(const std::string& bytes) {
  Reader r(bytes);
  BoardView v;
  v.time = static_cast<sim::Nanos>(r.Number());
  v.inputs_taken = r.Number();
  const std::string cells = r.Bytes();
  if (cells.size() != sizeof v.cells) return std::nullopt;
  std::memcpy(v.cells.data(), cells.data(), sizeof v.cells);
  v.cursor_x = static_cast<int>(r.Number());
  v.cursor_y = static_cast<int>(r.Number());
  v.cursor_visible = r.Number() != 0;
  v.screen_text = r.Bytes();
  v.leds_lit = static_cast<std::uint8_t>(r.Number());
  v.switches_on = static_cast<std::uint8_t>(r.Number());
  v.signal_hz = static_cast<std::uint32_t>(r.Number());
  v.tasks = r.Bytes();
  v.log = r.Bytes();
  v.ended = r.Number() != 0;
  v.diverged = r.Bytes();
  if (!r.Ok()) return std::nullopt;
  return v;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string ReadAll(int fd) {
  std::string out;
  char buffer[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

Review::Review(const Journal& journal, std::string power_on_disk, MainRoutine main_routine, sim::Nanos end)
    : journal_(journal),
      power_on_disk_(std::move(power_on_disk)),
      main_routine_(std::move(main_routine)),
      end_(end) {}

BoardView Review::Replay(const Journal& journal, const MainRoutine& main_routine, sim::Nanos t) {
  BoardView view;
  sim::Machine machine(journal.board);
  Journal seen;
  Capture capture(machine, seen);
  std::size_t next = 0;
  capture.SetOnInput([&](const Input& got) {
    if (!view.diverged.empty()) return;
    const Input& want = journal.inputs[next];
    std::string what = Differences(want.before, got.before);
    if (got.kind != want.kind || got.value != want.value) what = "the input (" + Describe(got) + ")";
    if (!what.empty()) {
      view.diverged = "the replay diverged at " + Seconds(want.time) + ": " + what + " differed as " +
                      Describe(want) + " came (input " + std::to_string(next + 1) + ")";
    }
  });
  machine.Start(main_routine);
  for (; next < journal.inputs.size() && journal.inputs[next].time <= t && !machine.Ended(); ++next) {
    const Input& input = journal.inputs[next];
    if (input.after_run) machine.RunUntil(input.time);
    const std::size_t before = seen.inputs.size();
    Apply(input, machine);
    if (seen.inputs.size() != before + 1 && view.diverged.empty()) {
      view.diverged = "the replay diverged at " + Seconds(input.time) + ": " + Describe(input) +
                      " changed nothing on the board (input " + std::to_string(next + 1) + ")";
    }
    if (!view.diverged.empty()) {
      ++next;
      break;
    }
  }
  if (view.diverged.empty()) machine.RunUntil(t);
  view.time = machine.Now();
  view.inputs_taken = next;
  const sim::Screen& screen = machine.GetScreen();
  for (int row = 0; row < sim::Screen::kRows; ++row) {
    for (int col = 0; col < sim::Screen::kColumns; ++col) {
      view.cells[row * sim::Screen::kColumns + col] = screen.At(col, row);
    }
  }
  view.cursor_x = screen.CursorX();
  view.cursor_y = screen.CursorY();
  view.cursor_visible = screen.CursorVisible();
  view.screen_text = screen.DumpUtf8();
  view.leds_lit = machine.Card().LitMask();
  view.switches_on = machine.Card().Switches();
  view.signal_hz = machine.Card().SignalHz();
  view.tasks = sim::TaskTable(machine.GetKernel(), machine.Now());
  view.ended = machine.Ended();
  if (std::ifstream log(kBoardFiles[0], std::ios::binary); log) {
    std::ostringstream bytes;
    bytes << log.rdbuf();
    view.log = bytes.str();
  }
  return view;
}

const BoardView* Review::Seek(sim::Nanos t, std::string* error) {
  t = std::clamp<sim::Nanos>(t, 0, end_);
  std::error_code ec;
  std::string scratch = (fs::temp_directory_path(ec) / "boardctl-review-XXXXXX").string();
  if (ec || ::mkdtemp(scratch.data()) == nullptr) {
    *error = "cannot make a scratch disk for the review: " + std::string(std::strerror(errno));
    return nullptr;
  }
  struct Remove {
    std::string path;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } remove{scratch};
  if (!CopyBoardFiles(power_on_disk_, scratch, error)) return nullptr;
  int fds[2];
  if (::pipe(fds) != 0) {
    *error = "cannot start the review: " + std::string(std::strerror(errno));
    return nullptr;
  }
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    *error = "cannot start the review: " + std::string(std::strerror(errno));
    ::close(fds[0]);
    ::close(fds[1]);
    return nullptr;
  }
  if (pid == 0) {
    // The parent's handlers would remove its scratch folders; this process
    // owns none of them.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGPIPE}) std::signal(sig, SIG_DFL);
    ::close(fds[0]);
    if (::chdir(scratch.c_str()) != 0) ::_exit(2);
    const bool written = WriteAll(fds[1], Encode(Replay(journal_, main_routine_, t)));
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  const std::string bytes = ReadAll(fds[0]);
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::optional<BoardView> view = Decode(bytes);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !view) {
    *error = "the replay to " + Seconds(t) + " failed" +
             (WIFSIGNALED(status) ? " with signal " + std::to_string(WTERMSIG(status)) : std::string());
    return nullptr;
  }
  shown_ = std::move(view);
  return &*shown_;
}

const BoardView* Review::StepInputs(int count, std::string* error) {
  const sim::Nanos now = shown_ ? shown_->time : end_;
  const auto& in = journal_.inputs;
  auto time_of = [](const Input& input) { return input.time; };
  sim::Nanos target = now;
  if (count > 0) {
    auto it = std::upper_bound(in.begin(), in.end(), now, [&](sim::Nanos t, const Input& i) { return t < time_of(i); });
    for (int k = 0; k < count && it != in.end(); ++k) {
      target = it->time;
      it = std::upper_bound(it, in.end(), target, [&](sim::Nanos t, const Input& i) { return t < time_of(i); });
    }
  } else {
    auto it = std::lower_bound(in.begin(), in.end(), now, [&](const Input& i, sim::Nanos t) { return time_of(i) < t; });
    target = 0;
    for (int k = 0; k < -count; ++k) {
      if (it == in.begin()) {
        target = 0;
        break;
      }
      target = std::prev(it)->time;
      it = std::lower_bound(in.begin(), it, target, [&](const Input& i, sim::Nanos t) { return time_of(i) < t; });
    }
  }
  return Seek(target, error);
}

const BoardView* Review::StepTime(sim::Nanos ns, std::string* error) {
  const sim::Nanos now = shown_ ? shown_->time : end_;
  return Seek(now + ns, error);
}

}  // namespace journal
