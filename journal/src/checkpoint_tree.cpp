#include "checkpoint_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "host/scratch_folders.h"
#include "journal/state_folder.h"
#include "replayer.h"
#include "sim/disk.h"
#include "sim/machine.h"
#include "sim/program_image.h"
#include "wire.h"

namespace journal {

namespace {

namespace fs = std::filesystem;
using namespace wire;

constexpr sim::Nanos kShortestInterval = 60 * sim::kSecond;
using Clock = std::chrono::steady_clock;
// A worker at work says so this often; a process of the review silent for
// the bound (stopped, or stuck) is taken for lost, killed and replaced.
constexpr auto kStillWorkingEvery = std::chrono::milliseconds(200);
constexpr auto kAnswerBound = std::chrono::seconds(kAnswerBoundSeconds);

// A forked process takes none of its parent's signal handling (its handlers
// remove the parent's scratch folders and restore its terminal).
void ResetSignals() {
  for (int sig = 1; sig < 32; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) std::signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Closes every fd but the standard three and those kept.
void KeepOnly(const std::vector<int>& keep) {
  std::vector<int> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] != '.') open.push_back(std::atoi(entry->d_name));
    }
    ::closedir(dir);
  }
  for (int fd : open) {
    if (fd > 2 && std::find(keep.begin(), keep.end(), fd) == keep.end()) ::close(fd);
  }
}

std::string MakeFolder(const std::string& pattern) {
  std::string path = pattern;
  return ::mkdtemp(path.data()) ? path : std::string();
}

// What a process of the tree knows, forked from the live one with it.
struct Process {
  Journal journal;
  MainRoutine main_routine;
  std::string power_on_disk;
  std::string folder;  // where the scratch disks go
  int life = -1;       // ends when the live process closes it, or dies
  int root_life = -1;  // ends when the first process dies
  bool root = false;
  std::unique_ptr<Replayer> replayer;  // none in the first process
};

[[noreturn]] void Serve(Process& p, int fd, const std::string& own_folder);

// The worker stays at this instant as a checkpoint, on its disk, and a fork
// of it goes on with the job on a copy (so that the fork, and not the
// worker, waits for a processor). True in the fork.
bool Leave(Process& p, int fd, std::string* scratch) {
  const std::string folder = MakeFolder(p.folder + "/worker-XXXXXX");
  std::string error;
  if (folder.empty() || !CopyBoardFiles(".", folder, &error)) return false;
  const pid_t self = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != self) ::_exit(3);
    ::close(fd);
    if (::chdir(folder.c_str()) != 0 || !p.replayer->Machine().Disk().ReopenHere()) ::_exit(2);
    *scratch = folder;
    return true;
  }
  if (pid < 0) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    return false;
  }
  // A checkpoint outlives the worker it came from; the lifeline, not its
  // parent, tells it when the live process has gone.
  ::prctl(PR_SET_PDEATHSIG, 0);
  std::vector<int> keep = p.replayer->Machine().Disk().Descriptors();
  keep.push_back(fd);
  keep.push_back(p.life);
  keep.push_back(p.root_life);
  KeepOnly(keep);
  p.replayer->SetOnStep(nullptr);  // its job's answer is the fork's now
  p.replayer->StopAtEvent(std::nullopt);
  Serve(p, fd, *scratch);
}

[[noreturn]] void Work(Process& p, Job& job, std::vector<int>& fds, pid_t parent) {
  ResetSignals();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(3);
  p.root = false;
  std::vector<int> keep = fds;
  keep.push_back(p.life);
  keep.push_back(p.root_life);
  if (p.replayer) {
    for (int fd : p.replayer->Machine().Disk().Descriptors()) keep.push_back(fd);
  }
  KeepOnly(keep);
  std::string scratch = MakeFolder(p.folder + "/worker-XXXXXX");
  std::string error;
  if (scratch.empty() || !CopyBoardFiles(p.replayer ? "." : p.power_on_disk, scratch, &error) ||
      ::chdir(scratch.c_str()) != 0) {
    ::_exit(2);
  }
  p.journal.inputs.resize(std::min(job.known, p.journal.inputs.size()));
  p.journal.inputs.insert(p.journal.inputs.end(), job.inputs.begin(), job.inputs.end());
  if (!p.replayer) {
    p.replayer = std::make_unique<Replayer>(p.journal, p.main_routine);
  } else if (!p.replayer->Machine().Disk().ReopenHere()) {
    ::_exit(2);
  }
  Replayer& r = *p.replayer;
  r.StopAtEvent(job.by_event ? std::optional<std::uint64_t>(job.event) : std::nullopt);
  Clock::time_point said = Clock::now();
  unsigned steps = 0;
  const int answer = fds[0];
  r.SetOnStep([&said, &steps, answer] {
    if (++steps % 1024 != 0 || Clock::now() - said < kStillWorkingEvery) return;
    said = Clock::now();
    WriteRecord(answer, kStillWorking, "");
  });
  const sim::Nanos held = job.most_inputs < p.journal.inputs.size() ? p.journal.inputs[job.most_inputs].time
                                                                     : std::numeric_limits<sim::Nanos>::max();
  bool written = true;
  for (std::size_t i = 0; i < job.stops.size() && i + 1 < fds.size() && written; ++i) {
    // A checkpoint takes every input at its instant: none past one held back.
    if (job.stops[i] > job.to || job.stops[i] >= held || !r.RunTo(job.stops[i])) break;
    if (Leave(p, fds[i + 1], &scratch)) {
      const Made made{i, r.Now(), r.Events(), static_cast<std::uint64_t>(::getppid())};
      written = WriteRecord(fds[0], kCheckpointLeft, Encode(made));
    } else {
      ::close(fds[i + 1]);
    }
    fds[i + 1] = -1;
  }
  if (job.view && written) {
    r.RunTo(job.to, job.most_inputs);
    written = WriteRecord(fds[0], kViewShown, Encode(r.View()));
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  ::_exit(written ? 0 : 1);
}

// Waits for seeks and forks a worker for each; ends with the live process.
void Serve(Process& p, int fd, const std::string& own_folder) {
  const pid_t self = ::getpid();
  while (true) {
    // The first process holds the other end of its own lifeline.
    pollfd watch[3] = {{fd, POLLIN, 0}, {p.life, POLLIN, 0}, {p.root ? -1 : p.root_life, POLLIN, 0}};
    const int ready = ::poll(watch, 3, 1000);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (watch[1].revents != 0 || watch[2].revents != 0) break;
    if (watch[0].revents == 0) continue;
    std::string body;
    std::vector<int> fds;
    if (!Receive(fd, &body, &fds)) {
      CloseAll(fds);
      break;
    }
    std::optional<Job> job = Decode<Job>(body);
    if (job && !fds.empty()) {
      const pid_t pid = ::fork();
      if (pid == 0) Work(p, *job, fds, self);
    }
    CloseAll(fds);
  }
  if (p.root) {
    // Every process of the review is in this one's group, and comes back
    // to it to be reaped once its own parent has gone.
    ::kill(0, SIGTERM);
    ::kill(0, SIGCONT);  // a stopped one too
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
  } else {
    std::error_code ec;
    fs::remove_all(own_folder, ec);
  }
  ::_exit(0);
}

std::size_t ProportionalBytes(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::strtoull(line.c_str() + 4, nullptr, 10) * 1024;
  }
  return 0;
}


}  // namespace

// The live process's side of the tree's processes.
class CheckpointTree::Forks {
 public:
  struct Checkpoint {
    sim::Nanos at = 0;
    std::uint64_t events = 0;
    std::size_t known = 0;
    int pid = -1, fd = -1;
  };
  // A job sent: the answer's pipe, and our ends of its checkpoints' sockets.
  struct Sent {
    int reply = -1;
    std::vector<int> ends;
    std::size_t known = 0;
    std::string pending;
    Clock::time_point heard = Clock::now();  // last word from it
  };

  ~Forks() {
    Drop(building);
    for (const Checkpoint& c : checkpoints) ::close(c.fd);
    if (root_fd >= 0) ::close(root_fd);
    if (life >= 0) ::close(life);
    if (root_pid > 0) {
      // Every process of the review goes at the lifeline's end; the group
      // of one that has not within the bound (stopped, or stuck) is killed.
      const Clock::time_point until = Clock::now() + kAnswerBound;
      int reaped;
      while ((reaped = ::waitpid(root_pid, nullptr, WNOHANG)) == 0 && Clock::now() < until) ::poll(nullptr, 0, 10);
      ::kill(-root_pid, SIGKILL);  // stragglers too, had the first one died early
      while (reaped == 0 && ::waitpid(root_pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (!folder.empty()) {
      // Those killed may still be going as it is removed.
      std::error_code ec;
      for (int tries = 0; tries < 50 && (fs::remove_all(folder, ec), fs::exists(folder, ec)); ++tries) {
        ::poll(nullptr, 0, 10);
      }
      host::ForgetScratchFolder(folder);
    }
  }

  bool Start(const Journal& journal, const std::string& power_on_disk, const MainRoutine& main_routine,
             std::string* error) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    RemoveAbandoned(temp, "boardctl-review-", true);
    folder = MakeFolder((temp / ("boardctl-review-" + std::to_string(::getpid()) + "-XXXXXX")).string());
    if (ec || folder.empty()) {
      *error = "cannot make a scratch folder for the review: " + std::string(std::strerror(errno));
      return false;
    }
    host::AddScratchFolder(folder);
    int lifeline[2], channel[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0) {
      *error = "cannot start the review: " + std::string(std::strerror(errno));
      return false;
    }
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
      *error = "cannot start the review: " + std::string(std::strerror(errno));
      CloseAll({lifeline[0], lifeline[1]});
      return false;
    }
    const pid_t live = ::getpid();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The live board stays behind: every replay powers the program on
      // as a fresh process would.
      sim::ForgetInheritedBoards();
      ResetSignals();
      ::setpgid(0, 0);
      ::prctl(PR_SET_CHILD_SUBREAPER, 1);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != live) ::_exit(3);
      // Blocked, so that a fork of this process is told to go as soon as
      // it takes the default handling back.
      sigset_t term;
      sigemptyset(&term);
      sigaddset(&term, SIGTERM);
      ::sigprocmask(SIG_BLOCK, &term, nullptr);
      std::signal(SIGTERM, SIG_IGN);
      // Held here alone: the processes of the review go with this one.
      int root_life[2];
      if (::pipe2(root_life, O_CLOEXEC) != 0) ::_exit(2);
      KeepOnly({channel[1], lifeline[0], root_life[0], root_life[1]});
      Process p{journal, main_routine, power_on_disk, folder, lifeline[0], root_life[0], true, nullptr};
      Serve(p, channel[1], "");
    }
    ::close(lifeline[0]);
    ::close(channel[1]);
    if (pid < 0) {
      *error = "cannot start the review: " + std::string(std::strerror(errno));
      CloseAll({lifeline[1], channel[0]});
      return false;
    }
    ::setpgid(pid, pid);
    root_pid = pid;
    root_fd = channel[0];
    life = lifeline[1];
    root_known = journal.inputs.size();
    return true;
  }

  // Sends the job to the checkpoint (none: the first process); false when
  // that one has gone.
  std::optional<Sent> Send(const Checkpoint* base, Job& job, const Journal& journal) {
    Sent sent;
    sent.known = journal.inputs.size();
    job.known = base ? base->known : root_known;
    job.inputs.assign(journal.inputs.begin() + static_cast<std::ptrdiff_t>(job.known), journal.inputs.end());
    std::vector<int> theirs;
    int reply[2];
    if (::pipe2(reply, O_CLOEXEC) != 0) return std::nullopt;
    sent.reply = reply[0];
    theirs.push_back(reply[1]);
    for (std::size_t i = 0; i < job.stops.size(); ++i) {
      int channel[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        job.stops.resize(i);
        break;
      }
      sent.ends.push_back(channel[0]);
      theirs.push_back(channel[1]);
    }
    const bool ok = wire::Send(base ? base->fd : root_fd, Encode(job), theirs);
    CloseAll(theirs);
    if (!ok) {
      Drop(sent);
      return std::nullopt;
    }
    return sent;
  }

  // Files the checkpoints among the records; the view's, if one came.
  std::optional<std::string> Take(Sent& sent) {
    std::optional<std::string> view;
    for (auto& [kind, payload] : TakeRecords(sent.pending)) {
      if (kind == kViewShown) view = std::move(payload);
      if (kind != kCheckpointLeft) continue;
      const std::optional<Made> m = Decode<Made>(payload);
      if (!m || m->stop >= sent.ends.size() || sent.ends[m->stop] < 0) continue;
      Checkpoint c{m->at, m->events, sent.known, static_cast<int>(m->pid), sent.ends[m->stop]};
      sent.ends[m->stop] = -1;
      checkpoints.insert(std::upper_bound(checkpoints.begin(), checkpoints.end(), c.at,
                                          [](sim::Nanos at, const Checkpoint& p) { return at < p.at; }),
                         c);
    }
    return view;
  }

  // What came of the job so far; with wait, all, until its end. False
  // when it has said nothing for the bound.
  static bool Hear(Sent& sent, bool wait) {
    while (sent.reply >= 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(sent.heard + kAnswerBound - Clock::now()).count();
      // What waits in the pipe is read before the silence is judged: it
      // may have come long after the last look.
      pollfd watch{sent.reply, POLLIN, 0};
      const int ready = ::poll(&watch, 1, wait && left > 0 ? static_cast<int>(left) : 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
      if (ready == 0) {
        if (left <= 0) return false;
        if (!wait) return true;
        continue;
      }
      char buffer[1 << 16];
      const ssize_t n = ::read(sent.reply, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sent.pending.append(buffer, static_cast<std::size_t>(n));
        sent.heard = Clock::now();
        continue;
      }
      ::close(sent.reply);
      sent.reply = -1;
    }
    return true;
  }

  // What the checkpoints' maker has sent so far; all it will send if wait.
  // One silent for the bound is given up.
  void Gather(bool wait) {
    const bool heard = Hear(building, wait);
    Take(building);
    if (!heard || building.reply < 0) Drop(building);
  }

  // Every checkpoint stopped, as one that did not answer may have been:
  // each would cost a seek the bound again.
  void DropStopped() {
    std::erase_if(checkpoints, [&](const Checkpoint& c) {
      const char state = Ours(c.pid);
      if (state != 'T' && state != 't') return false;
      Kill(c);
      return true;
    });
  }

  // A checkpoint that does not answer, with its folder.
  void Kill(const Checkpoint& c) {
    ::close(c.fd);
    if (!Ours(c.pid)) return;  // gone, its id maybe another's by now
    std::error_code ec;
    const fs::path cwd = fs::read_symlink("/proc/" + std::to_string(c.pid) + "/cwd", ec);
    ::kill(c.pid, SIGKILL);
    if (!ec && cwd.parent_path() == folder) fs::remove_all(cwd, ec);
  }

  // The state letter of a process of the review's group, or 0.
  char Ours(int pid) const {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const std::size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) return 0;
    std::istringstream fields(stat.substr(name_end + 1));
    char state = 0;
    int parent = 0, group = 0;
    return fields >> state >> parent >> group && group == root_pid ? state : 0;
  }

  void Drop(Sent& sent) {
    if (sent.reply >= 0) ::close(sent.reply);
    sent.reply = -1;
    CloseAll(sent.ends);
    sent.ends.clear();
  }

  std::string folder;
  int root_pid = -1, root_fd = -1, life = -1;
  std::size_t root_known = 0;
  std::vector<Checkpoint> checkpoints;  // by instant
  Sent building;  // the job that makes them
};

CheckpointTree::CheckpointTree(const Journal& journal, std::string power_on_disk, MainRoutine main_routine,
                               sim::Nanos end)
    : journal_(journal), power_on_disk_(std::move(power_on_disk)), main_routine_(std::move(main_routine)), end_(end) {}

CheckpointTree::~CheckpointTree() = default;

void CheckpointTree::SetCheckpoints(sim::Nanos interval, int most) {
  interval_ = interval;
  most_ = std::max(most, 0);
  spacing_ = 0;
  built_ = false;
  // Those made to the bound before go: the next replay makes them again.
  if (forks_) {
    forks_->Drop(forks_->building);
    for (const Forks::Checkpoint& c : forks_->checkpoints) forks_->Kill(c);
    forks_->checkpoints.clear();
  }
}

bool CheckpointTree::Restart(std::string* error) {
  // Only ever after the first process failed: nothing of it is waited for.
  if (forks_ && forks_->root_pid > 0) ::kill(-forks_->root_pid, SIGKILL);
  forks_.reset();
  built_ = false;
  forks_ = std::make_unique<Forks>();
  if (forks_->Start(journal_, power_on_disk_, main_routine_, error)) return true;
  forks_.reset();
  return false;
}

std::optional<BoardView> CheckpointTree::Run(const Goal& goal, std::string* error) {
  const std::string what = goal.by_event ? "event " + std::to_string(goal.event) : Seconds(goal.time);
  const sim::Nanos held = goal.most_inputs < journal_.inputs.size() ? journal_.inputs[goal.most_inputs].time
                                                                    : std::numeric_limits<sim::Nanos>::max();
  if (!forks_ && !Restart(error)) return std::nullopt;
  forks_->Gather(false);
  // A checkpoint that has gone or does not answer is dropped, and the one
  // before it serves; the first process, once, is started again.
  bool restarted = false;
  while (true) {
    auto& points = forks_->checkpoints;
    // The latest checkpoint before the goal, or the first process; by
    // instant, one before any input held back.
    std::size_t after = 0;
    while (after < points.size() &&
           (goal.by_event ? points[after].events <= goal.event
                          : points[after].at <= goal.time && points[after].at < held)) {
      ++after;
    }
    const Forks::Checkpoint* base = after > 0 ? &points[after - 1] : nullptr;
    const auto drop_base = [&] { points.erase(points.begin() + static_cast<std::ptrdiff_t>(after - 1)); };
    const auto start_again = [&](const std::string& why) {
      if (restarted) {
        *error = "the replay to " + what + " failed: " + why;
        return false;
      }
      restarted = true;
      return Restart(error);
    };
    Job job;
    job.by_event = goal.by_event;
    job.to = goal.by_event ? end_ : goal.time;
    job.event = goal.event;
    job.most_inputs = goal.most_inputs;
    std::optional<Forks::Sent> sent = forks_->Send(base, job, journal_);
    if (!sent) {
      if (base) {
        forks_->Kill(*base);
        drop_base();
        continue;
      }
      if (start_again("the review's process has gone")) continue;
      return std::nullopt;
    }
    const bool answered = Forks::Hear(*sent, true);
    const std::optional<std::string> bytes = forks_->Take(*sent);
    forks_->Drop(*sent);
    std::optional<BoardView> view = bytes ? Decode<BoardView>(*bytes) : std::nullopt;
    // No view: the process went, or its worker did, or it fell silent.
    if (!view) {
      if (base) {
        forks_->Kill(*base);
        drop_base();
        if (!answered) forks_->DropStopped();
        continue;
      }
      if (start_again(answered ? "its process ended without an answer"
                               : "the review's process did not answer within " +
                                     std::to_string(kAnswerBoundSeconds) + " s")) {
        continue;
      }
      return std::nullopt;
    }
    if (!built_) BuildCheckpoints();
    return view;
  }
}

// One replay, from the last checkpoint or power-on to the end, leaves the
// checkpoints after the first seek, beside the later ones.
void CheckpointTree::BuildCheckpoints() {
  if (forks_->building.reply >= 0) return;  // one at a time
  built_ = true;
  if (spacing_ == 0) {
    spacing_ = interval_ > 0 ? interval_ : std::max(kShortestInterval, end_ / std::max(most_, 1) + 1);
  }
  auto& points = forks_->checkpoints;
  // A run grown past what the bound allows keeps every other one.
  while (most_ > 0 && end_ / spacing_ > most_ + 1) {
    spacing_ *= 2;
    std::erase_if(points, [&](const Forks::Checkpoint& c) {
      if (c.at % spacing_ == 0) return false;
      forks_->Kill(c);  // gone at once, its folder too
      return true;
    });
  }
  const Forks::Checkpoint* base = points.empty() ? nullptr : &points.back();
  Job build;
  build.view = false;
  for (sim::Nanos at = base ? base->at + spacing_ : spacing_;
       at < end_ && static_cast<int>(points.size() + build.stops.size()) < most_; at += spacing_) {
    build.stops.push_back(at);
  }
  if (build.stops.empty()) return;
  build.to = build.stops.back();
  if (std::optional<Forks::Sent> sent = forks_->Send(base, build, journal_)) forks_->building = std::move(*sent);
}

void CheckpointTree::Extend(sim::Nanos end) {
  if (end <= end_) return;
  end_ = end;
  built_ = false;
}

void CheckpointTree::FinishCheckpoints() {
  if (forks_) forks_->Gather(true);
}

std::vector<int> CheckpointTree::Processes() const {
  std::vector<int> out;
  if (!forks_) return out;
  out.push_back(forks_->root_pid);
  for (const Forks::Checkpoint& c : forks_->checkpoints) out.push_back(c.pid);
  return out;
}

std::size_t CheckpointTree::ProcessBytes() const {
  std::size_t bytes = 0;
  for (int pid : Processes()) bytes += ProportionalBytes(pid);
  return bytes;
}

int CheckpointTree::Checkpoints() const { return forks_ ? static_cast<int>(forks_->checkpoints.size()) : 0; }

}  // namespace journal
