/*
 * Seeks through a recorded run by keeping forked processes parked along its replay. The live
 * process holds a Tree, whose first process knows the journal but has replayed nothing; a job sent
 * to it, or to a checkpoint, makes that process fork a worker. The worker replays onward, answers
 * through a pipe, and may leave checkpoints on the way that serve later jobs. Run picks the
 * nearest base for a goal and then has BuildCheckpoints order more. Closing the lifeline pipe,
 * which the live process's death also does, tells the waiting processes to end.
 */
#include "journal/review.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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
#include <type_traits>

#include "host/scratch_folders.h"
#include "journal/state_folder.h"
#include "replayer.h"
#include "sim/disk.h"
#include "sim/machine.h"

namespace journal {

namespace {

namespace fs = std::filesystem;

// The view crosses from the replay's process as length-prefixed fields.
class Writer {
 public:
  // Raw bytes in the host's order will do, as both ends are forks of one program.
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
  // Keeps a reference, so the string must outlive the reader.
  explicit Reader(const std::string& in) : in_(in) {}
  std::uint64_t Number() {
    std::uint64_t value = 0;
    // at_ never passes the end, so the subtraction can't wrap. After a failed read ok_ stays
    // false, which lets callers decode everything and ask once at the end.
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
    // Compares with what is left instead of adding size to at_, a sum that a huge size could
    // overflow.
    if (!ok_ || in_.size() - at_ < size) {
      ok_ = false;
      return {};
    }
    std::string out = in_.substr(at_, size);
    at_ += size;
    return out;
  }
  // Bytes left over count as failure too, which catches a writer and reader that disagree on the
  // fields.
  bool Ok() const { return ok_ && at_ == in_.size(); }

 private:
  const std::string& in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The fields carry no names, so their order and number must match Decode exactly.
void Encode(const BoardView& v, Writer& w) {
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
  w.Number(v.event_index);
  w.Bytes(v.event);
}

std::optional<BoardView> Decode(Reader& r) {
  BoardView v;
  v.time = static_cast<sim::Nanos>(r.Number());
  v.inputs_taken = r.Number();
  const std::string cells = r.Bytes();
  // Checked here because the copy goes into an array of fixed size. The other fields are left for
  // the caller to judge by the reader's Ok.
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
  v.event_index = r.Number();
  v.event = r.Bytes();
  return v;
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A pipe may accept only part of the bytes, so the rest is offered again from done on.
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
    // The end comes when the last copy of the pipe's write end is closed. A copy left open in
    // another process would keep this waiting, hence the closing of descriptors after each fork.
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

// Jobs carry inputs as raw memory, so a member such as a string would arrive as a dead pointer.
static_assert(std::is_trivially_copyable_v<Input>);

constexpr sim::Nanos kShortestInterval = 60 * sim::kSecond;

// Fds cross between the review's processes with a length-prefixed message.
bool Send(int fd, const std::string& body, const std::vector<int>& fds) {
  std::uint64_t size = body.size();
  iovec part{&size, sizeof size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
  if (!fds.empty()) {
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(header), fds.data(), sizeof(int) * fds.size());
  }
  ssize_t n;
  while ((n = ::sendmsg(fd, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  // A prefix sent in part is given up, since sending the message again would pass the descriptors
  // twice.
  if (n != static_cast<ssize_t>(sizeof size)) return false;
  std::size_t done = 0;
  while (done < body.size()) {
    // Without MSG_NOSIGNAL a vanished reader would raise SIGPIPE here. As an error it lets Run
    // fall back to an earlier checkpoint.
    n = ::send(fd, body.data() + done, body.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Descriptors that came are added to fds even when the result is false, so the caller has to close
// them in both cases.
bool Receive(int fd, std::string* body, std::vector<int>* fds) {
  constexpr std::size_t kMostFds = 256;
  std::uint64_t size = 0;
  iovec part{&size, sizeof size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  std::vector<char> control(CMSG_SPACE(sizeof(int) * kMostFds));
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  ssize_t n;
  // MSG_WAITALL asks for the whole eight-byte prefix, and the other flag keeps the new descriptors
  // from crossing an exec.
  while ((n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC | MSG_WAITALL)) < 0 && errno == EINTR) {
  }
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    // The payload is the length less the header: 12 bytes are three descriptors where an int has
    // four.
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const std::size_t at = fds->size();
    fds->resize(at + count);
    std::memcpy(fds->data() + at, CMSG_DATA(header), count * sizeof(int));
  }
  // A closed peer gives n of 0 and ends here. The bound of 4 GiB is tested before body is resized
  // to the size received.
  if (n != static_cast<ssize_t>(sizeof size) || size > (std::uint64_t{1} << 32)) return false;
  body->resize(size);
  std::size_t done = 0;
  while (done < size) {
    n = ::read(fd, body->data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void CloseAll(const std::vector<int>& fds) {
  for (int fd : fds) {
    // Entries of -1 mark descriptors already closed or handed on.
    if (fd >= 0) ::close(fd);
  }
}

// A forked process takes none of its parent's signal handling (its handlers
// remove the parent's scratch folders and restore its terminal).
void ResetSignals() {
  for (int sig = 1; sig < 32; ++sig) {
    // These two can't be given another action.
    if (sig != SIGKILL && sig != SIGSTOP) std::signal(sig, SIG_DFL);
  }
  // The mask is cleared last, so a SIGTERM that came while blocked takes effect once the default
  // action is back.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Closes every fd but the standard three and those kept.
void KeepOnly(const std::vector<int>& keep) {
  // Listed first and closed afterwards, as closing during the walk would change the folder being
  // read.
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

// The pattern must end in XXXXXX, which mkdtemp replaces in place. An empty result means failure.
std::string MakeFolder(const std::string& pattern) {
  std::string path = pattern;
  return ::mkdtemp(path.data()) ? path : std::string();
}

// What a seek asks of a process of the review.
struct Job {
  bool by_event = false;
  sim::Nanos to = 0;  // by time, the instant; by event, the last instant
  std::uint64_t event = 0;
  std::size_t known = 0;  // the inputs the process holds; the rest follow
  std::vector<Input> inputs;
  std::vector<sim::Nanos> stops;  // checkpoints to leave on the way
  bool view = true;  // false: only the checkpoints are wanted
};

std::string EncodeJob(const Job& job) {
  Writer w;
  w.Number(job.by_event);
  w.Number(static_cast<std::uint64_t>(job.to));
  w.Number(job.event);
  w.Number(job.known);
  w.Bytes(job.inputs.empty() ? std::string()
                             : std::string(reinterpret_cast<const char*>(job.inputs.data()),
                                           job.inputs.size() * sizeof(Input)));
  w.Number(job.stops.size());
  for (sim::Nanos stop : job.stops) w.Number(static_cast<std::uint64_t>(stop));
  w.Number(job.view);
  return w.Out();
}

std::optional<Job> DecodeJob(const std::string& bytes) {
  Reader r(bytes);
  Job job;
  job.by_event = r.Number() != 0;
  job.to = static_cast<sim::Nanos>(r.Number());
  job.event = r.Number();
  job.known = r.Number();
  const std::string inputs = r.Bytes();
  // Inputs travel as whole structs, so a remainder means a damaged job.
  if (inputs.size() % sizeof(Input) != 0) return std::nullopt;
  job.inputs.resize(inputs.size() / sizeof(Input));
  if (!inputs.empty()) std::memcpy(job.inputs.data(), inputs.data(), inputs.size());
  // The count is capped before it sets a size. With 5000 stops, 4096 would be read and the rest
  // left over, so Ok refuses the job.
  job.stops.resize(std::min<std::uint64_t>(r.Number(), 4096));
  for (sim::Nanos& stop : job.stops) stop = static_cast<sim::Nanos>(r.Number());
  job.view = r.Number() != 0;
  if (!r.Ok()) return std::nullopt;
  return job;
}

// A worker's answer comes as records, each as it is ready: every
// checkpoint it left, then the view.
enum RecordKind : std::uint64_t { kCheckpointLeft = 1, kViewShown = 2 };

bool WriteRecord(int fd, RecordKind kind, const std::string& payload) {
  Writer w;
  w.Number(kind);
  w.Bytes(payload);
  return WriteAll(fd, w.Out());
}

// Takes the whole records from the front of buffer.
std::vector<std::pair<std::uint64_t, std::string>> TakeRecords(std::string& buffer) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  std::size_t at = 0;
  constexpr std::size_t kHead = 2 * sizeof(std::uint64_t);
  while (buffer.size() - at >= kHead) {
    std::uint64_t kind, size;
    std::memcpy(&kind, buffer.data() + at, sizeof kind);
    std::memcpy(&size, buffer.data() + at + sizeof kind, sizeof size);
    if (buffer.size() - at - kHead < size) break;
    out.emplace_back(kind, buffer.substr(at + kHead, size));
    at += kHead + size;
  }
  buffer.erase(0, at);
  return out;
}

// A checkpoint a worker left: which of its job's stops.
struct Made {
  std::uint64_t stop = 0;
  sim::Nanos at = 0;
  std::uint64_t events = 0;
  std::uint64_t pid = 0;
};

std::string EncodeMade(const Made& m) {
  Writer w;
  w.Number(m.stop);
  w.Number(static_cast<std::uint64_t>(m.at));
  w.Number(m.events);
  w.Number(m.pid);
  return w.Out();
}

std::optional<Made> DecodeMade(const std::string& bytes) {
  Reader r(bytes);
  Made m;
  m.stop = r.Number();
  m.at = static_cast<sim::Nanos>(r.Number());
  m.events = r.Number();
  m.pid = r.Number();
  if (!r.Ok()) return std::nullopt;
  return m;
}

// What a process of the review knows, forked from the live one with it.
struct Process {
  Journal journal;
  MainRoutine main_routine;
  std::string power_on_disk;
  std::string folder;  // where the scratch disks go
  int life = -1;       // ends when the live process closes it, or dies
  bool root = false;
  // Refers to the journal and not a copy, so a Process has to stay where it is once this is set.
  std::unique_ptr<Replayer> replayer;  // none in the first process
};

[[noreturn]] void Serve(Process& p, int fd, const std::string& own_folder);


// The worker stays at this instant as a checkpoint, on its disk, and a fork
// of it goes on with the job on a copy (so that the fork, and not the
// worker, waits for a processor). True in the fork.
bool Leave(Process& p, int fd, std::string* scratch) {
  const std::string folder = MakeFolder(p.folder + "/worker-XXXXXX");
  std::string error;
  // Copied before the fork, while the replay stands still, so both sides start from the same
  // files.
  if (folder.empty() || !CopyBoardFiles(".", folder, &error)) return false;
  const pid_t self = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the death signal was asked for, and then none would come.
    if (::getppid() != self) ::_exit(3);
    ::close(fd);
    // The disk is reopened in the new folder; otherwise the fork would go on writing to the
    // checkpoint's files.
    if (::chdir(folder.c_str()) != 0 || !p.replayer->Machine().GetDisk().ReopenHere()) ::_exit(2);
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
  // Kept are the disk, the socket for later jobs and the lifeline. Closing the answer's pipe
  // matters most, as the live process reads it to its end.
  std::vector<int> keep = p.replayer->Machine().GetDisk().Descriptors();
  keep.push_back(fd);
  keep.push_back(p.life);
  KeepOnly(keep);
  p.replayer->StopAtEvent(std::nullopt);
  Serve(p, fd, *scratch);
}

// Runs in a fresh fork and ends in _exit: 1 when the answer couldn't be written, 2 when the setup
// failed, 3 when the parent had already gone.
[[noreturn]] void Work(Process& p, Job& job, std::vector<int>& fds, pid_t parent) {
  ResetSignals();
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(3);
  // Cleared so that a checkpoint made from the first process's worker removes just its own folder
  // at the end, and doesn't signal the group.
  p.root = false;
  std::vector<int> keep = fds;
  keep.push_back(p.life);
  if (p.replayer) {
    for (int fd : p.replayer->Machine().GetDisk().Descriptors()) keep.push_back(fd);
  }
  KeepOnly(keep);
  std::string scratch = MakeFolder(p.folder + "/worker-XXXXXX");
  std::string error;
  // A checkpoint's files are in its current folder. The first process has no replay, so its
  // workers begin with the disk as it was at power-on.
  if (scratch.empty() || !CopyBoardFiles(p.replayer ? "." : p.power_on_disk, scratch, &error) ||
      ::chdir(scratch.c_str()) != 0) {
    ::_exit(2);
  }
  // Cut back to what both sides agree on, then extended: 40 known and 3 sent make 43. The replayer
  // reads this same journal, so this must come before it runs on.
  p.journal.inputs.resize(std::min(job.known, p.journal.inputs.size()));
  p.journal.inputs.insert(p.journal.inputs.end(), job.inputs.begin(), job.inputs.end());
  if (!p.replayer) {
    p.replayer = std::make_unique<Replayer>(p.journal, p.main_routine);
  } else if (!p.replayer->Machine().GetDisk().ReopenHere()) {
    ::_exit(2);
  }
  Replayer& r = *p.replayer;
  r.StopAtEvent(job.by_event ? std::optional<std::uint64_t>(job.event) : std::nullopt);
  bool written = true;
  // fds[0] is the answer's pipe and fds[i + 1] the socket for stop i, in the order Tree::Send
  // packs them.
  for (std::size_t i = 0; i < job.stops.size() && i + 1 < fds.size() && written; ++i) {
    // RunTo is false once the replay diverged, the board ended or the event came; no later stop
    // can be reached then.
    if (job.stops[i] > job.to || !r.RunTo(job.stops[i])) break;
    if (Leave(p, fds[i + 1], &scratch)) {
      // This is the fork talking, so its parent is the checkpoint just left.
      const Made made{i, r.Now(), r.Events(), static_cast<std::uint64_t>(::getppid())};
      written = WriteRecord(fds[0], kCheckpointLeft, EncodeMade(made));
    } else {
      ::close(fds[i + 1]);
    }
    // This process's copy is closed on both paths, and -1 marks the slot as done.
    fds[i + 1] = -1;
  }
  if (job.view && written) {
    // The result isn't needed: when the run stops short, the view shows where and why.
    r.RunTo(job.to);
    Writer w;
    Encode(r.View(), w);
    written = WriteRecord(fds[0], kViewShown, w.Out());
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  ::_exit(written ? 0 : 1);
}

// Waits for seeks and forks a worker for each; ends with the live process.
void Serve(Process& p, int fd, const std::string& own_folder) {
  const pid_t self = ::getpid();
  while (true) {
    pollfd watch[2] = {{fd, POLLIN, 0}, {p.life, POLLIN, 0}};
    // The timeout of a second gives the loop a turn to reap finished workers while no job comes.
    const int ready = ::poll(watch, 2, 1000);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    // Nothing is written to the lifeline, so an event on it means that its write end has closed.
    if (watch[1].revents != 0) break;
    if (watch[0].revents == 0) continue;
    std::string body;
    std::vector<int> fds;
    // Also fails when the live process closes its end of this socket, which is how a single
    // checkpoint is dismissed.
    if (!Receive(fd, &body, &fds)) {
      CloseAll(fds);
      break;
    }
    std::optional<Job> job = DecodeJob(body);
    if (job && !fds.empty()) {
      const pid_t pid = ::fork();
      if (pid == 0) Work(p, *job, fds, self);
    }
    // The worker has its own copies. Ours must go, or the reader of the answer would not see its
    // end.
    CloseAll(fds);
  }
  if (p.root) {
    // Every process of the review is in this one's group, and comes back
    // to it to be reaped once its own parent has gone.
    ::kill(0, SIGTERM);
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
  } else {
    std::error_code ec;
    fs::remove_all(own_folder, ec);
  }
  ::_exit(0);
}

// Pss divides a shared page among its users, so the figures of forks can be added up without
// counting common memory over and over. A line of 20 kB gives 20480; a process that can't be read
// gives 0.
std::size_t ProportionalBytes(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::strtoull(line.c_str() + 4, nullptr, 10) * 1024;
  }
  return 0;
}

}  // namespace

// by_event decides which of the other two is read.
struct Review::Goal {
  bool by_event = false;
  sim::Nanos time = 0;
  std::uint64_t event = 0;
};

// The live process's side of the review's processes.
class Review::Tree {
 public:
  struct Checkpoint {
    sim::Nanos at = 0;
    std::uint64_t events = 0;
    // How many of the journal's inputs it holds; a job to it sends the ones after.
    std::size_t known = 0;
    int pid = -1, fd = -1;
  };
  // A job sent: the answer's pipe, and our ends of its checkpoints' sockets.
  struct Sent {
    int reply = -1;
    // ends[i] belongs to stop i until Take moves it into a checkpoint and leaves -1 here.
    std::vector<int> ends;
    std::size_t known = 0;
    std::string pending;
  };

  // The sockets and the lifeline are closed before the wait, since the first process leaves only
  // when told by one of them. The folder goes last, when its users have ended.
  ~Tree() {
    Drop(building);
    for (const Checkpoint& c : checkpoints) ::close(c.fd);
    if (root_fd >= 0) ::close(root_fd);
    if (life >= 0) ::close(life);
    if (root_pid > 0) {
      while (::waitpid(root_pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      ::kill(-root_pid, SIGKILL);  // stragglers, had the first one died early
    }
    if (!folder.empty()) {
      std::error_code ec;
      fs::remove_all(folder, ec);
      host::ForgetScratchFolder(folder);
    }
  }

  // May fail halfway. Run then destroys the tree, and the destructor cleans up whatever members
  // were set by then.
  bool Start(const Review& review, std::string* error) {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    RemoveAbandoned(temp, "boardctl-review-", true);
    folder = MakeFolder((temp / ("boardctl-review-" + std::to_string(::getpid()) + "-XXXXXX")).string());
    if (ec || folder.empty()) {
      *error = "cannot make a scratch folder for the review: " + std::string(std::strerror(errno));
      return false;
    }
    host::AddScratchFolder(folder);
    // The children hold the lifeline's read end and the live process its write end.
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
    // Output still buffered would be copied into the child along with the buffers.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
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
      // Also closes the child's copy of the lifeline's write end, without which the lifeline would
      // never hang up.
      KeepOnly({channel[1], lifeline[0]});
      Process p{review.journal_, review.main_routine_, review.power_on_disk_, folder, lifeline[0], true, nullptr};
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
    // The group is set on both sides of the fork, so it exists whichever runs first; the kill in
    // the destructor addresses it.
    root_pid = pid;
    root_fd = channel[0];
    life = lifeline[1];
    root_known = review.journal_.inputs.size();
    return true;
  }

  // Sends the job to the checkpoint (none: the first process); false when
  // that one has gone.
  std::optional<Sent> Send(const Checkpoint* base, Job& job, const Journal& journal) {
    Sent sent;
    sent.known = journal.inputs.size();
    job.known = base ? base->known : root_known;
    // Needs a journal that has only grown since the base was made, as just the tail from known on
    // is sent.
    job.inputs.assign(journal.inputs.begin() + static_cast<std::ptrdiff_t>(job.known), journal.inputs.end());
    std::vector<int> theirs;
    int reply[2];
    if (::pipe2(reply, O_CLOEXEC) != 0) return std::nullopt;
    sent.reply = reply[0];
    theirs.push_back(reply[1]);
    for (std::size_t i = 0; i < job.stops.size(); ++i) {
      int channel[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) {
        // Running out of descriptors costs the later checkpoints, not the job.
        job.stops.resize(i);
        break;
      }
      sent.ends.push_back(channel[0]);
      theirs.push_back(channel[1]);
    }
    const bool ok = journal::Send(base ? base->fd : root_fd, EncodeJob(job), theirs);
    // Closed whether or not the send worked, because a write end kept here would hold up the
    // reading of the answer.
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
      const std::optional<Made> m = DecodeMade(payload);
      // Ignores a stop that wasn't asked for or was filed before.
      if (!m || m->stop >= sent.ends.size() || sent.ends[m->stop] < 0) continue;
      Checkpoint c{m->at, m->events, sent.known, static_cast<int>(m->pid), sent.ends[m->stop]};
      sent.ends[m->stop] = -1;
      // Keeps the list sorted by instant, on which Run's search and BuildCheckpoints' choice of
      // the last one rest.
      checkpoints.insert(std::upper_bound(checkpoints.begin(), checkpoints.end(), c.at,
                                          [](sim::Nanos at, const Checkpoint& p) { return at < p.at; }),
                         c);
    }
    return view;
  }

  // What the checkpoints' maker has sent so far; all it will send if wait.
  void Gather(bool wait) {
    while (building.reply >= 0) {
      pollfd watch{building.reply, POLLIN, 0};
      // Without wait, returns as soon as nothing is ready, so a seek isn't held up by the maker.
      if (!wait && ::poll(&watch, 1, 0) <= 0) return;
      char buffer[4096];
      const ssize_t n = ::read(building.reply, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        building.pending.append(buffer, static_cast<std::size_t>(n));
        Take(building);
        continue;
      }
      // End of file or an error: the maker is through, and the sockets of stops it didn't reach
      // are closed. Drop sets reply to -1, which ends the loop.
      Drop(building);
    }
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
  bool built = false;  // up to the end
  sim::Nanos interval = 0;
};

Review::Review(const Journal& journal, std::string power_on_disk, MainRoutine main_routine, sim::Nanos end)
    : journal_(journal),
      power_on_disk_(std::move(power_on_disk)),
      main_routine_(std::move(main_routine)),
      end_(end) {}

Review::~Review() = default;

void Review::SetCheckpoints(sim::Nanos interval, int most) {
  interval_ = interval;
  // Zero, also for a negative count, means that none are made and seeks start from the first
  // process.
  most_ = std::max(most, 0);
}

// Replays from power-on within the calling process, without the tree or its checkpoints.
BoardView Review::Replay(const Journal& journal, const MainRoutine& main_routine, sim::Nanos t) {
  Replayer replayer(journal, main_routine);
  replayer.RunTo(t);
  return replayer.View();
}

// The result points into shown_, so it holds until a later seek replaces it. After a failure the
// former view stays.
const BoardView* Review::Run(const Goal& goal, std::string* error) {
  const std::string what = goal.by_event ? "event " + std::to_string(goal.event) : Seconds(goal.time);
  if (!tree_) {
    tree_ = std::make_unique<Tree>();
    if (!tree_->Start(*this, error)) {
      tree_.reset();
      return nullptr;
    }
  }
  tree_->Gather(false);
  auto& points = tree_->checkpoints;
  while (true) {
    // The latest checkpoint before the goal, or the first process.
    std::size_t after = 0;
    // Event counts don't fall as time goes on, so one order serves both kinds of goal. With points
    // at 60, 120 and 180 s, a goal of 130 s starts from 120 s and one of 50 s from the first
    // process.
    while (after < points.size() &&
           (goal.by_event ? points[after].events <= goal.event : points[after].at <= goal.time)) {
      ++after;
    }
    const Tree::Checkpoint* base = after > 0 ? &points[after - 1] : nullptr;
    Job job;
    job.by_event = goal.by_event;
    job.to = goal.by_event ? end_ : goal.time;
    job.event = goal.event;
    std::optional<Tree::Sent> sent = tree_->Send(base, job, journal_);
    if (!sent) {
      if (!base) {
        *error = "the replay to " + what + " failed: the review's process has gone";
        return nullptr;
      }
      // A checkpoint that has gone: the one before it serves.
      ::close(base->fd);
      // Each retry has one checkpoint fewer, so the loop ends at the first process at the latest.
      points.erase(points.begin() + static_cast<std::ptrdiff_t>(after - 1));
      continue;
    }
    // Blocks until the worker has ended or closed the pipe.
    sent->pending = ReadAll(sent->reply);
    const std::optional<std::string> bytes = tree_->Take(*sent);
    tree_->Drop(*sent);
    std::optional<BoardView> view;
    if (bytes) {
      Reader r(*bytes);
      view = Decode(r);
      if (!r.Ok()) view.reset();
    }
    if (!view) {
      *error = "the replay to " + what + " failed";
      return nullptr;
    }
    shown_ = std::move(view);
    // Ordered once the view is in hand, so the caller doesn't wait for them.
    if (!tree_->built) BuildCheckpoints();
    return &*shown_;
  }
}

// One replay, from the last checkpoint or power-on to the end, leaves the
// checkpoints after the first seek, beside the later ones.
void Review::BuildCheckpoints() {
  if (tree_->building.reply >= 0) return;  // one at a time
  tree_->built = true;
  if (tree_->interval == 0) {
    // An end at 1000 s with at most 10 gives 100 s and 1 ns, while an end at 120 s falls back to
    // the shortest, 60 s.
    tree_->interval = interval_ > 0 ? interval_ : std::max(kShortestInterval, end_ / std::max(most_, 1) + 1);
  }
  auto& points = tree_->checkpoints;
  // A run grown past what the bound allows keeps every other one.
  while (most_ > 0 && end_ / tree_->interval > most_ + 1) {
    tree_->interval *= 2;
    // What stays lies on the doubled grid: of 60, 120, 180 and 240 s, 120 and 240 remain. Closing
    // a socket dismisses its process.
    std::erase_if(points, [&](const Tree::Checkpoint& c) {
      if (c.at % tree_->interval == 0) return false;
      ::close(c.fd);
      return true;
    });
  }
  const Tree::Checkpoint* base = points.empty() ? nullptr : &points.back();
  Job build;
  build.view = false;
  // Goes on from the last checkpoint, and those already there count towards the limit.
  for (sim::Nanos at = base ? base->at + tree_->interval : tree_->interval;
       at < end_ && static_cast<int>(points.size() + build.stops.size()) < most_; at += tree_->interval) {
    build.stops.push_back(at);
  }
  if (build.stops.empty()) return;
  build.to = build.stops.back();
  // A failed send costs just the checkpoints; seeks go on from the bases there are.
  if (std::optional<Tree::Sent> sent = tree_->Send(base, build, journal_)) tree_->building = std::move(*sent);
}

void Review::Extend(sim::Nanos end) {
  // The end only moves forward. Clearing built lets the next seek order checkpoints for the added
  // stretch.
  if (end <= end_) return;
  end_ = end;
  if (tree_) tree_->built = false;
}

void Review::FinishCheckpoints() {
  if (tree_) tree_->Gather(true);
}

const BoardView* Review::Seek(sim::Nanos t, std::string* error) {
  return Run(Goal{false, std::clamp<sim::Nanos>(t, 0, end_), 0}, error);
}

const BoardView* Review::StepInputs(int count, std::string* error) {
  const sim::Nanos now = shown_ ? shown_->time : end_;
  const auto& in = journal_.inputs;
  auto time_of = [](const Input& input) { return input.time; };
  sim::Nanos target = now;
  if (count > 0) {
    auto it = std::upper_bound(in.begin(), in.end(), now, [&](sim::Nanos t, const Input& i) { return t < time_of(i); });
    // Steps go by instants, not single inputs: with inputs at 1, 2, 2 and 5 s, one step on from 2
    // s leads to 5 s. When the inputs run out, the last instant found stands.
    for (int k = 0; k < count && it != in.end(); ++k) {
      target = it->time;
      it = std::upper_bound(it, in.end(), target, [&](sim::Nanos t, const Input& i) { return t < time_of(i); });
    }
  } else {
    auto it = std::lower_bound(in.begin(), in.end(), now, [&](const Input& i, sim::Nanos t) { return time_of(i) < t; });
    target = 0;
    // Backward from 2 s in that same journal, one step gives 1 s and two give power-on, at 0.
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
  // Clamped before the sum, which could overflow.
  return Seek(ns >= end_ - now ? end_ : ns <= -now ? 0 : now + ns, error);
}

const BoardView* Review::StepEvents(int count, std::string* error) {
  // The step counts from the event shown, so the first call has to seek to the end to learn one.
  if (!shown_ && !Seek(end_, error)) return nullptr;
  // Signed, so that going back too far gives a negative number to clamp: 5 back from event 3 ends
  // at 0.
  const std::int64_t target = static_cast<std::int64_t>(shown_->event_index) + count;
  return Run(Goal{true, 0, static_cast<std::uint64_t>(std::max<std::int64_t>(target, 0))}, error);
}

std::vector<int> Review::Processes() const {
  std::vector<int> out;
  if (!tree_) return out;
  out.push_back(tree_->root_pid);
  for (const Tree::Checkpoint& c : tree_->checkpoints) out.push_back(c.pid);
  return out;
}

std::size_t Review::ProcessBytes() const {
  std::size_t bytes = 0;
  for (int pid : Processes()) bytes += ProportionalBytes(pid);
  return bytes;
}

// Counts those already filed; ones still being made show up after the next Gather.
int Review::Checkpoints() const { return tree_ ? static_cast<int>(tree_->checkpoints.size()) : 0; }

}  // namespace journal
