// A folder that this process, and the programs it starts, cannot write into,
// for root too: its write bits go, and where that does not stop the process
// (root passes any permission check), the folder is bound read-only onto
// itself in a mount namespace of the process's own. A test asks Holds()
// and skips only if neither way took.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::filesystem::path dir) : dir_(std::move(dir)) {
    using std::filesystem::perms;
    std::filesystem::permissions(dir_, perms::owner_read | perms::owner_exec |
                                           perms::group_read | perms::group_exec |
                                           perms::others_read | perms::others_exec);
    if (CanWrite(dir_) && OwnMountNamespace() &&
        mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) == 0) {
      bound_ = true;
      mount(nullptr, dir_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr);
      Reenter();
    }
  }
  ~ReadOnlyFolder() {
    if (bound_) {
      umount2(dir_.c_str(), MNT_DETACH);
      Reenter();
    }
    std::error_code ignored;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool Holds() const { return !CanWrite(dir_); }

  // Whether a file can be made in dir: the access check says yes to root
  // everywhere, so only trying tells.
  static bool CanWrite(const std::filesystem::path& dir) {
    const std::string probe = (dir / ".write-probe").string();
    const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    return true;
  }

 private:
  // Once per process; mounts made after it stay out of the host's view.
  static bool OwnMountNamespace() {
    static const bool own =
        unshare(CLONE_NEWNS) == 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own;
  }

  // A current folder in or at dir_ stays on the mount it was entered on;
  // entered again by its name, it is on the one that is there now.
  static void Reenter() {
    std::error_code ignored;
    std::filesystem::current_path(std::filesystem::current_path(ignored), ignored);
  }

  std::filesystem::path dir_;
  bool bound_ = false;
};
