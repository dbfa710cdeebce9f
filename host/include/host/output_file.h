// Files the run writes for the user (a screen dump, a recording) and the
// standard output: every write and the close checked, the failure as one
// line that names the file and the reason.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace host {

// "cannot write \"PATH\": reason" for the errno value.
std::string CannotWrite(const std::string& path, int error_number);

// A file created (or emptied) at Open, so that a name that cannot be written
// is refused before the run rather than after it; written whole at Commit.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool Open(const std::string& path, std::string* error);
  // Writes bytes and closes the file.
  bool Commit(std::string_view bytes, std::string* error);

 private:
  std::string path_;
  int fd_ = -1;
};

// Open and Commit at once.
bool WriteFile(const std::string& path, std::string_view bytes, std::string* error);

// Writes text to a stream and flushes it; "standard output" names it in the
// error.
bool WriteStream(std::FILE* stream, const std::string& name, std::string_view text,
                 std::string* error);

}  // namespace host
