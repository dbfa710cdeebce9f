#include "journal/state_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/scratch_folders.h"

namespace journal {

namespace fs = std::filesystem;

bool CopyBoardFiles(const std::string& from, const std::string& to, std::string* error) {
  for (const char* name : kBoardFiles) {
    std::error_code ec;
    const fs::path source = fs::path(from) / name, target = fs::path(to) / name;
    fs::remove_all(target, ec);
    const fs::file_status status = fs::status(source, ec);
    // A missing source also sets ec, and an absent board file is no error; only a failed copy
    // below may stop the loop.
    ec.clear();
    if (fs::is_regular_file(status)) {
      fs::copy_file(source, target, ec);
    } else if (fs::is_directory(status)) {
      // A folder in a file's place, as the board found it.
      fs::create_directory(target, ec);
    }
    if (ec) {
      *error = "cannot copy " + source.string() + " to " + target.string() + ": " + ec.message();
      return false;
    }
  }
  return true;
}

namespace {

// Written through to the disk, so that a rename after it never shows a file
// the power cut left short.
void Sync(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool BeginBoardFiles(const std::string& disk, const std::string& from, const std::string& saved,
                     std::string* error) {
  const fs::path folder = fs::path(disk) / kTakeOverFolder, note = fs::path(disk) / kTakeOverNote;
  std::error_code ec;
  fs::remove(note, ec);
  fs::remove_all(folder, ec);
  if (!fs::create_directory(folder, ec)) {
    *error = "cannot make the folder " + folder.string() + ": " + (ec ? ec.message() : "it is there already");
    return false;
  }
  if (!CopyBoardFiles(from, folder.string(), error)) return false;
  for (const char* name : kBoardFiles) Sync(folder / name);
  Sync(folder);
  {
    std::ofstream out(note, std::ios::binary | std::ios::trunc);
    out << saved << '\n';
    if (!out.flush()) {
      *error = "cannot write " + note.string();
      return false;
    }
  }
  Sync(note);
  Sync(disk);
  return true;
}

bool CompleteBoardFiles(const std::string& disk, std::string* error,
                        const std::function<void(const char*)>& step) {
  const fs::path folder = fs::path(disk) / kTakeOverFolder;
  for (const char* name : kBoardFiles) {
    std::error_code ec;
    const fs::path made = folder / name, target = fs::path(disk) / name;
    const fs::file_status status = fs::symlink_status(made, ec);
    if (!fs::exists(status)) {
      fs::remove_all(target, ec);
    } else {
      // A folder and a file do not replace one another by a rename.
      if (fs::is_directory(status) != fs::is_directory(fs::symlink_status(target, ec))) fs::remove_all(target, ec);
      ec.clear();
      fs::rename(made, target, ec);
    }
    if (ec) {
      *error = "cannot put " + made.string() + " in the place of " + target.string() + ": " + ec.message();
      return false;
    }
    Sync(disk);
    if (step) step(name);
  }
  std::error_code ec;
  fs::remove(fs::path(disk) / kTakeOverNote, ec);
  fs::remove_all(folder, ec);
  Sync(disk);
  return true;
}

std::string ClearInterruptedTakeOver(const std::string& disk) {
  const fs::path folder = fs::path(disk) / kTakeOverFolder, note = fs::path(disk) / kTakeOverNote;
  std::error_code ec;
  const bool cut = fs::exists(fs::symlink_status(folder, ec)) || fs::exists(fs::symlink_status(note, ec));
  if (!cut) return {};
  std::string saved;
  {
    std::ifstream in(note, std::ios::binary);
    std::getline(in, saved);
  }
  fs::remove(note, ec);
  fs::remove_all(folder, ec);
  std::string said = "a take-over in this disk folder was cut short: each of the board's files is as it was "
                     "before it or as it made it, whole";
  if (!saved.empty()) said += "; the disk as it was before it is in " + saved;
  return said;
}

void RemoveAbandoned(const fs::path& parent, const std::string& prefix, bool suffixed) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    int pid = 0;
    const char* digits = name.c_str() + prefix.size();
    const char* end = name.c_str() + name.size();
    auto [at, err] = std::from_chars(digits, end, pid);
    // With prefix "journal-", "journal-123" gives process 123, while "journal-123-kept" is passed
    // over because text follows the digits. With suffixed set a '-' must follow them.
    if (err != std::errc() || pid <= 0 || (suffixed ? at == end || *at != '-' : at != end)) continue;
    // Signal 0 only asks whether the process exists. A refusal for lack of permission means that
    // it does, so only ESRCH lets the folder go.
    if (::kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
  }
}

namespace {

bool MakeFolder(const fs::path& path, std::string* error) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  *error = "cannot make the folder " + path.string() + ": " + std::strerror(errno);
  return false;
}

}  // namespace

// $XDG_STATE_HOME/boardctl when the state home is an absolute path, else
// ~/.local/state/boardctl, the base-directory default; the temporary folder
// when neither can be named.
StateFolder::KeptPlace StateFolder::KeptPlaceNow(const fs::path& temp) {
  // A relative state home is ignored, as the base-directory rule says: it
  // would land in whatever folder the run is in, the board's disk.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    return {fs::path(state) / "boardctl", "", false};
  }
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return {fs::path(home) / ".local" / "state" / "boardctl", "", true};
  }
  return {temp, "boardctl-", false};
}

bool StateFolder::MakeKeptParent(std::string* error) const {
  // A given state home is the user's to make; the default one is made as the
  // base-directory rule says, private to the user.
  const fs::path& parent = kept_.parent;
  if (kept_.default_home &&
      (!MakeFolder(parent.parent_path().parent_path(), error) || !MakeFolder(parent.parent_path(), error))) {
    return false;
  }
  return MakeFolder(parent, error);
}

std::unique_ptr<StateFolder> StateFolder::Make(const std::string& disk, std::string* error) {
  std::error_code ec;
  const std::string pid = std::to_string(::getpid());
  fs::path parent;
  std::string prefix;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    parent = fs::path(state) / "boardctl";
    prefix = "journal-";
    // Our own folder only: the state home itself is the user's to make.
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot make the journal folder " + parent.string() + ": " + std::strerror(errno);
      return nullptr;
    }
  } else {
    // A journal that is not kept goes at exit: the temporary folder does.
    parent = fs::temp_directory_path(ec);
    if (parent.is_relative()) parent = "/tmp";
    prefix = "boardctl-journal-";
  }
  const fs::path path = parent / (prefix + pid);
  RemoveAbandoned(parent, prefix, false);
  fs::remove_all(path, ec);  // a folder left by an earlier process of this id
  fs::create_directories(path / "power-on", ec);
  if (ec) {
    *error = "cannot make the journal folder " + path.string() + ": " + ec.message();
    return nullptr;
  }
  std::unique_ptr<StateFolder> folder(new StateFolder(path.string(), KeptPlaceNow(parent), pid));
  host::AddScratchFolder(folder->path_);
  if (!CopyBoardFiles(disk, folder->PowerOnDisk(), error)) return nullptr;
  return folder;
}

StateFolder::~StateFolder() {
  if (keep_) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  host::ForgetScratchFolder(path_);
}

bool StateFolder::Keep(std::string* error) {
  if (keep_) return true;
  keep_ = true;
  host::ForgetScratchFolder(path_);
  // Under another name, which the clean-up of abandoned folders leaves alone.
  const fs::path kept = kept_.parent / (kept_.prefix + "journal-" + pid_ + "-kept");
  if (!MakeKeptParent(error)) {
    *error += "; the journal stays in " + path_;
    return false;
  }
  std::error_code ec;
  fs::remove_all(kept, ec);
  fs::rename(path_, kept, ec);
  if (ec == std::errc::cross_device_link) {
    ec.clear();
    fs::copy(path_, kept, fs::copy_options::recursive, ec);
    if (!ec) fs::remove_all(path_, ec);
  }
  if (ec) {
    *error = "cannot move the journal to " + kept.string() + ": " + ec.message() + "; it stays in " + path_;
    return false;
  }
  path_ = kept.string();
  return true;
}

std::string StateFolder::MakeBranchFolder(std::string* error) {
  if (!MakeKeptParent(error)) return {};
  // A folder left by an earlier process of this id is not overwritten.
  for (;;) {
    const std::string path = (kept_.parent / (kept_.prefix + "branch-" + pid_ + "-" + std::to_string(++branches_))).string();
    std::error_code ec;
    if (fs::exists(path, ec)) continue;
    if (!fs::create_directories(path, ec)) {
      *error = "cannot make the folder " + path + ": " + (ec ? ec.message() : "it is there already");
      return {};
    }
    return path;
  }
}

}  // namespace journal
