#include "journal/state_folder.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "host/scratch_folders.h"

namespace journal {

namespace fs = std::filesystem;

bool CopyBoardFiles(const std::string& from, const std::string& to, std::string* error) {
  for (const char* name : kBoardFiles) {
    std::error_code ec;
    const fs::path source = fs::path(from) / name, target = fs::path(to) / name;
    fs::remove_all(target, ec);
    const fs::file_status status = fs::status(source, ec);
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

void RemoveAbandoned(const fs::path& parent, const std::string& prefix, bool suffixed) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(parent, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    int pid = 0;
    const char* digits = name.c_str() + prefix.size();
    const char* end = name.c_str() + name.size();
    auto [at, err] = std::from_chars(digits, end, pid);
    if (err != std::errc() || pid <= 0 || (suffixed ? at == end || *at != '-' : at != end)) continue;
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
