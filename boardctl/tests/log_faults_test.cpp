// The whole program on a log file that is damaged, or that cannot be
// written: it keeps running, "v" shows what can be read, and "x" still stops
// it with code 0.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/runtime.h"
#include "read_only_folder.h"
#include "sim/keyboard.h"
#include "sim/machine.h"
#include "sim/text_windows.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLog = "logfil.txt";

std::string Record(const std::string& text) {
  return text + "\r\n2001\r\n2\r\n6\r\n3\r\n4\r\n5\r\n6\r\n0\r\n";
}

std::string Records(int n, const std::string& prefix) {
  std::string bytes;
  for (int i = 0; i < n; ++i) bytes += Record(prefix + std::to_string(i));
  return bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

const std::vector<std::string> kStartRecords = {
    "Process LED startet", "Process Operator startet", "Process Switch startet",
    "Process Frekvens startet"};

std::vector<std::string> Concat(std::vector<std::string> a,
                                const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A fresh disk folder as the current directory, and the program on it.
class LogFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "boardctl-log-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void Boot() {
    machine_ = std::make_unique<sim::Machine>();
    machine_->Start(ProgramMain);
    machine_->RunUntil(sim::kSecond);
    ASSERT_FALSE(machine_->Ended()) << machine_->FatalMessage();
  }
  void Type(const std::string& keys) {
    for (char c : keys) {
      machine_->Keyboard().TypeChar(static_cast<std::uint8_t>(c));
      machine_->Settle();
    }
  }
  std::vector<std::string> Log() {
    const TextWindow* w = machine_->Windows().Find(" LOG: ");
    std::vector<std::string> lines = w ? machine_->Windows().AreaLines(*w)
                                       : std::vector<std::string>{};
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }
  void ExpectStopsOnX() {
    Type("x\r");
    machine_->RunUntil(machine_->Now() + sim::kSecond);
    ASSERT_TRUE(machine_->Ended());
    EXPECT_EQ(machine_->ExitCode(), 0) << machine_->FatalMessage();
  }

  fs::path dir_, old_;
  std::unique_ptr<sim::Machine> machine_;
};

// Damage ends the readable part of the log; the records the program writes
// after it must still be listed, and nothing must crash or hang.
TEST_F(LogFaults, DamagedLogAtStartUpListsWhatIsReadable) {
  std::mt19937 random(4);
  std::string noise(8192, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> readable;
  };
  const std::vector<std::string> two = {"gammel 0", "gammel 1"};
  const Case cases[] = {
      {"random bytes", Records(2, "gammel ") + noise, two},
      {"random bytes only", noise, {}},
      {"NUL bytes", Records(2, "gammel ") + std::string(500, '\0') + Records(1, "efter "), two},
      {"NUL bytes in a text", Record(std::string("nul\0byte", 8)), {"nul"}},
      {"10 MB line without a line end", Records(2, "gammel ") + std::string(10 << 20, 'x'), two},
      {"number over 65535",
       Records(2, "gammel ") + "stor\r\n2001\r\n70000\r\n1\r\n1\r\n1\r\n1\r\n1\r\n0\r\n", two},
      // One text line holding CRs, then the next record's numbers: the
      // window takes each CR back to the start of the line.
      {"CR line ends without LF",
       Records(2, "gammel ") + "mac\r2001\r2\r6\r3\r4\r5\r6\r0\r" + Records(1, "efter "),
       {"gammel 0", "gammel 1", "efter 0"}},
      {"CR without LF at the end", Records(2, "gammel ") + std::string(50, '\r'), two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(kLog, c.file);
    Boot();
    Type("v\r");
    EXPECT_EQ(Log(), Concat(Concat(c.readable, kStartRecords), {"Kommando indtastet: v"}));
    ExpectStopsOnX();
  }
}

// Damage that cannot be kept aside: the log stays as it was, lists what it
// can, and the Main window and standard error say that nothing is logged.
TEST_F(LogFaults, DamageThatCannotBeSavedIsKeptAndReported) {
  const std::string file = Records(2, "gammel ") + std::string(300, '\0') + Records(1, "efter ");
  WriteFile(kLog, file);
  fs::create_directory("logfil.bad");
  testing::internal::CaptureStderr();
  Boot();
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("logfil.txt: damaged after record 2"), std::string::npos) << said;
  const TextWindow* main = machine_->Windows().Find(" Main: ");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(machine_->Windows().AreaLines(*main)[1], "Logfil skadet: logger ikke");
  Type("v\r");
  EXPECT_EQ(Log(), (std::vector<std::string>{"gammel 0", "gammel 1"}));
  Type("n\r");
  ExpectStopsOnX();
  EXPECT_TRUE(ReadFile(kLog) == file);
  EXPECT_TRUE(fs::is_empty("logfil.bad"));
}

// Stand-ins for a full disk: a file-size limit (with SIGXFSZ ignored, as a
// full disk gives a failed write and no signal) that lets no byte more in.
class FullDisk {
 public:
  FullDisk() {
    getrlimit(RLIMIT_FSIZE, &saved_);
    previous_ = signal(SIGXFSZ, SIG_IGN);
  }
  void Fill() {
    rlimit full = saved_;
    full.rlim_cur = fs::exists(kLog) ? fs::file_size(kLog) : 0;
    setrlimit(RLIMIT_FSIZE, &full);
  }
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    signal(SIGXFSZ, previous_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_;
};

TEST_F(LogFaults, FullDiskFromTheStartKeepsTheProgramRunning) {
  WriteFile(kLog, Records(2, "gammel "));
  FullDisk disk;
  disk.Fill();
  Boot();
  Type("v\r");
  EXPECT_EQ(Log(), (std::vector<std::string>{"gammel 0", "gammel 1"}));
  // Clearing frees the room of the old records, and the next ones fit
  // in it as far as they go.
  Type("n\r");
  Type("v\r");
  EXPECT_EQ(Log(), std::vector<std::string>{"Kommando indtastet: v"});
  ExpectStopsOnX();
  const std::string file = ReadFile(kLog);
  EXPECT_EQ(file.rfind("Kommando indtastet: v\r\n", 0), 0u);
  std::size_t line_ends = 0;
  for (std::size_t at = 0; (at = file.find("\r\n", at)) != std::string::npos; at += 2) ++line_ends;
  EXPECT_EQ(line_ends, 9u) << "not one whole record";
  EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
}

// The disk fills while the program runs: no record is left half written,
// and the records written before stay readable.
TEST_F(LogFaults, DiskFillingUpMidRunLeavesNoPartialRecord) {
  FullDisk disk;
  Boot();
  const std::string before = ReadFile(kLog);
  disk.Fill();
  Type("v\r");
  EXPECT_EQ(Log(), kStartRecords);
  ExpectStopsOnX();
  EXPECT_EQ(ReadFile(kLog), before);
}

// As root a read-only folder can still be written; a folder in the file's
// place cannot be opened as a file by anyone.
TEST_F(LogFaults, LogThatCannotBeOpenedKeepsTheProgramRunning) {
  fs::create_directory(kLog);
  Boot();
  Type("v\r");
  EXPECT_EQ(Log(), std::vector<std::string>{});
  Type("n\r");
  EXPECT_EQ(Log(), std::vector<std::string>{"Nulstillet"});
  ExpectStopsOnX();
  EXPECT_TRUE(fs::is_directory(kLog));
}

TEST_F(LogFaults, ReadOnlyFolderKeepsTheProgramRunning) {
  const std::string old = Records(1, "gammel ");
  WriteFile(kLog, old);
  fs::permissions(kLog, fs::perms::owner_read);
  std::vector<std::string> lines;
  {
    ReadOnlyFolder locked(dir_);
    if (!locked.Holds()) GTEST_SKIP() << "no folder here is closed to this user";
    Boot();
    Type("v\r");
    lines = Log();
    ExpectStopsOnX();
  }
  EXPECT_EQ(lines, std::vector<std::string>{"gammel 0"});
  EXPECT_EQ(ReadFile(kLog), old);
}

}  // namespace
