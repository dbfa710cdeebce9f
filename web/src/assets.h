// The page and what it loads, built into the program.
#pragma once

#include <string_view>

namespace web {

struct Asset {
  std::string_view path;
  std::string_view type;
  std::string_view body;
};

// Only these paths are served; nothing is read from the host's files.
const Asset* FindAsset(std::string_view path);

}  // namespace web
