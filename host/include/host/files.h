// Files that the user names (scenarios, waveforms, disk files, recordings),
// read and written whole. Only regular files: a FIFO, a device or a folder
// under that name is refused, never waited on.
#pragma once

#include <cstddef>
#include <string>

namespace host {

// On failure: false and the problem, to follow the file's name ("is a
// folder, not a file", "is larger than 4 MiB").
bool ReadRegularFile(const std::string& path, std::size_t max_bytes, std::string* bytes,
                     std::string* problem);
// Creates the file, or replaces it if replace; every write and the close are
// checked.
bool WriteRegularFile(const std::string& path, const std::string& bytes, std::string* problem,
                      bool replace = true);
// Before long work that ends in WriteRegularFile at path, or at names made
// from it in its folder: whether the file, if there, is a regular one that
// can be written, and its folder a folder that can be written in. Nothing
// is created.
bool CanWriteRegularFile(const std::string& path, std::string* problem);

// "4 MiB", "512 KiB", "100 bytes".
std::string SizeText(std::size_t bytes);

}  // namespace host
