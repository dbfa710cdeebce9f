#include "journal/state_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "host/scratch_folders.h"

namespace journal {

namespace fs = std::filesystem;

bool CopyBoardFiles(const std::string& from, const std::string& to, std::string* error) {
  for (const char* name : kBoardFiles) {
    std::error_code ec;
    const fs::path source = fs::path(from) / name, target = fs::path(to) / name;
    if (fs::exists(source, ec)) {
      fs::copy_file(source, target, fs::copy_options::overwrite_existing, ec);
    } else {
      fs::remove(target, ec);
    }
    if (ec) {
      *error = "cannot copy " + source.string() + " to " + target.string() + ": " + ec.message();
      return false;
    }
  }
  return true;
}

std::unique_ptr<StateFolder> StateFolder::Make(const std::string& disk, std::string* error) {
  std::error_code ec;
  const std::string pid = std::to_string(::getpid());
  fs::path path;
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
    path = fs::path(state) / "boardctl" / ("journal-" + pid);
  } else {
    path = fs::temp_directory_path(ec) / ("boardctl-journal-" + pid);
  }
  fs::remove_all(path, ec);  // a folder left by an earlier process of this id
  fs::create_directories(path / "power-on", ec);
  if (ec) {
    *error = "cannot make the journal folder " + path.string() + ": " + ec.message();
    return nullptr;
  }
  std::unique_ptr<StateFolder> folder(new StateFolder(path.string()));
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
  keep_ = true;
  host::ForgetScratchFolder(path_);
}

}  // namespace journal
