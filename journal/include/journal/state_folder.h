// Where a run keeps what its journal needs outside the user's folder:
// $XDG_STATE_HOME/boardctl/journal-PID when XDG_STATE_HOME is an absolute
// path (only boardctl/ is made there), else boardctl-journal-PID in the
// temporary folder. power-on/ holds the board's files as they were at
// power-on. Removed at exit (and on the signals that remove scratch disks)
// unless kept; a run killed outright leaves its folder to the next run,
// which removes it. What is kept goes to $XDG_STATE_HOME/boardctl, or
// without a state home to ~/.local/state/boardctl (made 0700 as needed).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace journal {

// The files the programs touch in their disk folder.
inline constexpr const char* kBoardFiles[] = {"logfil.txt", "logfil.bad"};

// Copies the board's files from one folder to another, removing there those
// that from lacks (a folder in a file's place stays a folder); false and why
// when one cannot be copied.
bool CopyBoardFiles(const std::string& from, const std::string& to, std::string* error);

// A take-over makes the board's new files in this folder of the disk's,
// beside the old ones, and renames them into place; the note beside it names
// the folder where the disk as it was is saved. Either left behind is a
// take-over cut short.
inline constexpr const char* kTakeOverFolder = ".boardctl-take-over";
inline constexpr const char* kTakeOverNote = ".boardctl-take-over.saved";

// Makes disk's take-over folder with the board's files of from, and the
// note naming saved; false and why.
bool BeginBoardFiles(const std::string& disk, const std::string& from, const std::string& saved,
                     std::string* error);
// Renames the files in the take-over folder into place in disk (one the
// folder lacks is removed there), then removes the folder and the note;
// step, if set, is called after each rename with the file's name.
bool CompleteBoardFiles(const std::string& disk, std::string* error,
                        const std::function<void(const char*)>& step = {});
// What a take-over cut short in disk left, removed (the board's files stay
// as they are: each the one before it or the one after it, whole), and what
// to tell the user of it; empty when there was none.
std::string ClearInterruptedTakeOver(const std::string& disk);

// Removes the folders in parent named prefix and the id of a process that
// has gone (with suffixed, followed by '-' and more): those of runs killed
// outright, which could not remove their own.
void RemoveAbandoned(const std::filesystem::path& parent, const std::string& prefix, bool suffixed);

class StateFolder {
 public:
  // Makes the folder and copies the board's files from disk into power-on/.
  static std::unique_ptr<StateFolder> Make(const std::string& disk, std::string* error);
  ~StateFolder();
  StateFolder(const StateFolder&) = delete;
  StateFolder& operator=(const StateFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string PowerOnDisk() const { return path_ + "/power-on"; }
  // Left at exit, as journal-PID-kept in the folder for kept ones; false and
  // why when it cannot go there, and it is left where it is.
  bool Keep(std::string* error);

  // A new folder for what a jump back leaves behind, beside this one and kept
  // past exit: branch-PID-N in the folder for kept ones.
  std::string MakeBranchFolder(std::string* error);

 private:
  // The folder for kept ones, the prefix of their names there, and whether
  // it is the default state home's, made with its parents.
  struct KeptPlace {
    std::filesystem::path parent;
    std::string prefix;
    bool default_home;
  };
  static KeptPlace KeptPlaceNow(const std::filesystem::path& temp);
  bool MakeKeptParent(std::string* error) const;

  StateFolder(std::string path, KeptPlace kept, std::string pid)
      : path_(std::move(path)), kept_(std::move(kept)), pid_(std::move(pid)) {}
  std::string path_;
  KeptPlace kept_;
  std::string pid_;
  int branches_ = 0;
  bool keep_ = false;
};

}  // namespace journal
