// Reads logfil.txt by the letter of its format, apart from the program's
// own reader: nine lines a record, each ending in CR LF, lines 2 to 9
// decimal numbers.
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace reliability {

struct LogRead {
  std::vector<std::string> texts;
  // Empty when the file is whole records and nothing else.
  std::string damage;
};

inline LogRead ReadLog(const std::string& path) {
  LogRead log;
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string bytes = all.str();
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t end = bytes.find("\r\n", at);
    if (end == std::string::npos) {
      log.damage = "the file ends inside a line";
      break;
    }
    lines.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  if (log.damage.empty() && lines.size() % 9 != 0) log.damage = "the file ends inside a record";
  for (std::size_t r = 0; r + 9 <= lines.size(); r += 9) {
    for (std::size_t i = r + 1; i < r + 9; ++i) {
      if (lines[i].empty() || lines[i].find_first_not_of("0123456789") != std::string::npos ||
          (lines[i].size() > 1 && lines[i][0] == '0')) {
        log.damage = "record " + std::to_string(r / 9 + 1) + ": line " +
                     std::to_string(i - r + 1) + " is \"" + lines[i] + "\"";
      }
    }
    log.texts.push_back(lines[r]);
  }
  return log;
}

// Polls the file, which gives no event to wait on, until its texts satisfy
// done or limit has passed; the texts read last.
template <class Done>
std::vector<std::string> WaitForLog(const std::string& path, Done done,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  std::vector<std::string> texts;
  while (!done(texts = ReadLog(path).texts) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return texts;
}

// Until the file holds at least n records.
inline std::vector<std::string> WaitForRecords(
    const std::string& path, std::size_t n,
    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  return WaitForLog(
      path, [n](const std::vector<std::string>& texts) { return texts.size() >= n; }, limit);
}

inline const std::vector<std::string> kStartRecords = {
    "Process LED startet", "Process Operator startet", "Process Switch startet",
    "Process Frekvens startet"};

// The start records, then these.
inline std::vector<std::string> StartThen(const std::vector<std::string>& more) {
  std::vector<std::string> all = kStartRecords;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

}  // namespace reliability
