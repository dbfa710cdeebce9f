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

std::unique_ptr<StateFolder> StateFolder::Make(const std::string& disk, std::string* error) {
  std::error_code ec;
  const std::string pid = std::to_string(::getpid());
  fs::path parent;
  std::string prefix, branch_prefix;
  // A relative state home is ignored, as the base-directory rule says: it
  // would land in whatever folder the run is in, the board's disk.
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
    parent = fs::path(state) / "boardctl";
    prefix = "journal-";
    branch_prefix = "branch-";
    // Our own folder only: the state home itself is the user's to make.
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = "cannot make the journal folder " + parent.string() + ": " + std::strerror(errno);
      return nullptr;
    }
  } else {
    parent = fs::temp_directory_path(ec);
    if (parent.is_relative()) parent = "/tmp";
    prefix = "boardctl-journal-";
    branch_prefix = "boardctl-branch-";
  }
  const fs::path path = parent / (prefix + pid);
  RemoveAbandoned(parent, prefix, false);
  fs::remove_all(path, ec);  // a folder left by an earlier process of this id
  fs::create_directories(path / "power-on", ec);
  if (ec) {
    *error = "cannot make the journal folder " + path.string() + ": " + ec.message();
    return nullptr;
  }
  std::unique_ptr<StateFolder> folder(new StateFolder(path.string(), (parent / (branch_prefix + pid)).string()));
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

void StateFolder::Keep() {
  if (keep_) return;
  keep_ = true;
  host::ForgetScratchFolder(path_);
  // Under another name, which the clean-up of abandoned folders leaves alone.
  std::error_code ec;
  const std::string kept = path_ + "-kept";
  fs::remove_all(kept, ec);
  fs::rename(path_, kept, ec);
  if (!ec) path_ = kept;
}

std::string StateFolder::MakeBranchFolder(std::string* error) {
  // A folder left by an earlier process of this id is not overwritten.
  for (;;) {
    const std::string path = branch_stem_ + "-" + std::to_string(++branches_);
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
