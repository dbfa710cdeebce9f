#include "eventlog/log_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "disk_stream.h"
#include "eventlog/record_format.h"
#include "log_test_support.h"
#include "platform/kernel.h"
#include "sim/disk.h"
#include "sim/machine.h"

namespace {

namespace fs = std::filesystem;
using logtest::Bytes;
using logtest::kClock;
using logtest::ReadFile;
using logtest::Record;
using logtest::RunOnMachine;
using logtest::Text;
using logtest::WriteFile;

constexpr const char* kName = "logfil.txt";
const logtest::Stamp kOld = {2001, 2, 3, 4, 5, 6, 7, 0};

std::string Records(int n, const std::string& prefix = "post ") {
  std::string bytes;
  for (int i = 0; i < n; ++i) bytes += Record(prefix + std::to_string(i), kOld);
  return bytes;
}

std::string Repeat(const std::string& line, int n) {
  std::string bytes;
  for (int i = 0; i < n; ++i) bytes += line;
  return bytes;
}

std::vector<std::string> ReadTexts(LogFile& log, int capacity) {
  std::vector<LogEntry> entries(static_cast<std::size_t>(capacity));
  log.ReadAll(entries.data(), capacity);
  std::vector<std::string> texts;
  for (const LogEntry& entry : entries) texts.push_back(Text(entry));
  return texts;
}

class LogFileTest : public logtest::InTempDir {};

TEST_F(LogFileTest, CreatesAMissingFileEmpty) {
  RunOnMachine([] {
    LogFile log(kName);
    EXPECT_EQ(log.Count(), 0);
  });
  ASSERT_TRUE(fs::exists(kName));
  EXPECT_EQ(fs::file_size(kName), 0u);
}

TEST_F(LogFileTest, CountsTheRecordsAlreadyThere) {
  WriteFile(kName, Records(3));
  RunOnMachine([] {
    LogFile log(kName);
    EXPECT_EQ(log.Count(), 3);
    EXPECT_EQ(ReadTexts(log, 3),
              (std::vector<std::string>{"post 0", "post 1", "post 2"}));
  });
  EXPECT_EQ(ReadFile(kName), Records(3)) << "counting changed the file";
}

// The scan reads the file in chunks of 64 KiB: records and damage that
// cross a chunk's end count as anywhere else.
TEST_F(LogFileTest, CountsAcrossTheScansReadChunks) {
  for (int pad = 0; pad <= 98; pad += 3) {
    std::string good = Record(std::string(pad, 'p'), kOld);
    int n = 1;
    for (; good.size() < 65536 - 60; ++n) good += Record("post " + std::to_string(n), kOld);
    good += Record("over grænsen", kOld) + Record("", {65535, 12, 0, 31, 23, 59, 59, 999});
    WriteFile(kName, good + "stor\r\n70000\r\n");
    RunOnMachine([&] {
      LogFile log(kName);
      EXPECT_EQ(log.Count(), n + 2) << "pad " << pad;
    });
    EXPECT_TRUE(ReadFile(kName) == good) << "pad " << pad;
  }
}

TEST_F(LogFileTest, AppendAddsTheRecordAtTheEnd) {
  WriteFile(kName, Records(1));
  RunOnMachine([] {
    LogFile log(kName);
    log.Append(LogEntry("Systemet lukkes"));
    EXPECT_EQ(log.Count(), 2);
    EXPECT_EQ(ReadFile(kName), Records(1) + Record("Systemet lukkes", kClock));
    EXPECT_EQ(fs::file_size(kName), Records(1).size() + 47);
  });
}

TEST_F(LogFileTest, AppendedRecordsReadBackWithTheirStamps) {
  const std::string texts[] = {"", std::string(98, 'n'), "100% sikker"};
  RunOnMachine([&] {
    LogFile log(kName);
    std::vector<LogEntry> written;
    for (const std::string& text : texts) {
      written.emplace_back(text.c_str());
      log.Append(written.back());
    }
    LogFile again(kName);
    ASSERT_EQ(again.Count(), 3);
    std::vector<LogEntry> read(3, LogEntry("old"));
    again.ReadAll(read.data(), 3);
    for (std::size_t i = 0; i < 3; ++i)
      EXPECT_EQ(Bytes(read[i]), Bytes(written[i]));
  });
  EXPECT_EQ(ReadFile(kName).substr(0, 3), "\r\n2")
      << "the empty text is a bare line end";
}

// A power cut or a disk fault is armed for the k-th write: each line of a
// record must be one write, a text longer than the stream's buffer going
// out in the buffer's pieces, and a later append on the same log alike.
TEST_F(LogFileTest, EachLineOfAnAppendIsOneWrite) {
  const std::string texts[] = {"Systemet lukkes", "", std::string(5000, 'l')};
  RunOnMachine([&] {
    std::vector<std::string> writes;
    sim::Machine::Current().Disk().AddWriteObserver(
        [&](const sim::DiskWrite& write) { writes.emplace_back(write.data, write.size); });
    LogFile log(kName);
    std::string file;
    for (const std::string& text : texts) {
      writes.clear();
      log.Append(LogEntry(text.c_str()));
      const std::string record = Record(text, kClock);
      file += record;
      std::vector<std::string> lines;
      std::size_t at = 0;
      for (std::size_t end; (end = record.find('\n', at)) != std::string::npos; at = end + 1) {
        for (std::size_t piece = at; piece <= end; piece += 4096) {
          lines.push_back(record.substr(piece, std::min<std::size_t>(4096, end + 1 - piece)));
        }
      }
      EXPECT_EQ(writes, lines) << text.size();
    }
    EXPECT_EQ(log.Count(), 3);
    EXPECT_EQ(ReadFile(kName), file);
  });
}

// An append cut short by a power loss leaves part of a record at the end.
TEST_F(LogFileTest, IncompleteTailIsCutSoLaterRecordsReadBackIntact) {
  const std::string whole = Record("ny", kOld);
  const std::string tails[] = {
      whole.substr(0, whole.size() - 2),  // last CR LF missing
      whole.substr(0, whole.size() - 1),  // last LF missing
      "ny\r\n",                           // text line alone
      "n",                                // part of a text line
      "ny\r\n20",                         // part of a number
      "ny\r\n2001\r",                     // a CR without its LF
      "\r\n",                             // an empty line
      std::string(98, 'l') + "\r",         // the longest text, then its CR
  };
  for (const std::string& tail : tails) {
    fs::remove("logfil.bad");
    WriteFile(kName, Records(2) + tail);
    RunOnMachine([&] {
      LogFile log(kName);
      EXPECT_EQ(log.Count(), 2);
      EXPECT_EQ(ReadFile(kName), Records(2))
          << "tail " << testing::PrintToString(tail);
      EXPECT_FALSE(fs::exists("logfil.bad"))
          << "tail " << testing::PrintToString(tail);
      log.Append(LogEntry("efter"));
      LogFile again(kName);
      EXPECT_EQ(again.Count(), 3);
      EXPECT_EQ(ReadTexts(again, 3),
                (std::vector<std::string>{"post 0", "post 1", "efter"}));
    });
  }
}

// Left in place, a damaged record would hide every record appended after
// it; cut off for good, it would take the readable records behind it along.
// So it goes aside, with all that follows it, and nothing is lost.
TEST_F(LogFileTest, DamagedRecordEndsTheCountAndIsMovedAside) {
  std::mt19937 random(1);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  struct Case {
    const char* name;
    std::string damage;
  };
  const Case cases[] = {
      {"text of 99 characters", Record(std::string(99, 'l'), kOld)},
      {"text of 99 characters and a lone LF",
       std::string(99, 'l') + "\n" + Record("", kOld).substr(2)},
      {"number over 65535",
       "stor\r\n2001\r\n65536\r\n3\r\n4\r\n5\r\n6\r\n7\r\n0\r\n"},
      {"letters for a number", "tekst\r\nabc\r\n"},
      {"NUL bytes", std::string(300, '\0')},
      {"random bytes", noise},
      {"10 MB line without a line end", std::string(10 << 20, 'x')},
      {"CR without LF", std::string(120, '\r')},
  };
  const std::string kept = Records(1);
  const std::string earlier = "tidligere skade\r\n";
  for (const Case& c : cases) {
    const std::string rest = c.damage + Records(2, "senere ");
    WriteFile(kName, kept + rest);
    WriteFile("logfil.bad", earlier);
    RunOnMachine([&] {
      LogFile log(kName);
      EXPECT_EQ(log.Count(), 1) << c.name;
      log.Append(LogEntry("efter"));
      EXPECT_EQ(ReadTexts(log, 2), (std::vector<std::string>{"post 0", "efter"}))
          << c.name;
    });
    EXPECT_TRUE(ReadFile(kName) == kept + Record("efter", kClock)) << c.name;
    EXPECT_TRUE(ReadFile("logfil.bad") == earlier + rest) << c.name;
  }
}

// Only the start of a record that an append never finished is dropped;
// whatever else ends a small log inside a record was never written by the
// program and is kept aside before the log is cut back.
TEST_F(LogFileTest, TailThatNoAppendLeavesIsKeptAsideBeforeTheCut) {
  const std::string tails[] = {
      Repeat("\r\n", 27),
      "a\rb\rc\r",
      std::string(50, '\r'),
      "ny\n2001\n",
      "ny\r\n 2001\r\n",
      "ny\r\n02001\r\n",
      "ny\r\n\r\n2001",
      std::string("n\0y\r\n2001\r\n", 11),
      "ny\r\n" + std::string(4000, ' '),
  };
  for (const std::string& tail : tails) {
    for (const std::string& kept : {std::string(), Records(1)}) {
      SCOPED_TRACE(testing::PrintToString(tail));
      fs::remove("logfil.bad");
      WriteFile(kName, kept + tail);
      RunOnMachine([&] {
        LogFile log(kName);
        EXPECT_EQ(log.Count(), kept.empty() ? 0 : 1);
        EXPECT_FALSE(log.Damaged());
      });
      EXPECT_TRUE(ReadFile(kName) == kept);
      EXPECT_TRUE(ReadFile("logfil.bad") == tail);
    }
  }
}

// Where the damaged rest cannot be kept aside, cutting it off would lose it
// and appending after it would hide every new record: the log stays as it
// is, readable as far as it goes, and takes nothing more.
TEST_F(LogFileTest, DamageThatCannotBeKeptAsideStopsTheLog) {
  // Past the file-size limit below, so that the copy breaks off halfway.
  const std::string file = Records(2) + "stor\r\n70000\r\n" + Records(300, "senere ");
  struct Case {
    const char* name;
    bool folder;  // else a file-size limit that the copy runs into
    const char* reason;
  };
  const Case cases[] = {
      {"logfil.bad is a folder", true, "logfil.bad: Is a directory"},
      {"logfil.bad fills the disk halfway", false, "logfil.bad: File too large"},
  };
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("logfil.bad");
    WriteFile(kName, file);
    if (c.folder) {
      fs::create_directory("logfil.bad");
    } else {
      WriteFile("logfil.bad", "tidligere skade\r\n");
    }
    testing::internal::CaptureStderr();
    RunOnMachine([&] {
      rlimit full = saved;
      full.rlim_cur = 4096;
      if (!c.folder) setrlimit(RLIMIT_FSIZE, &full);
      LogFile log(kName);
      setrlimit(RLIMIT_FSIZE, &saved);
      EXPECT_TRUE(log.Damaged());
      EXPECT_EQ(log.Count(), 2);
      log.Append(LogEntry("efter"));
      log.Clear();
      EXPECT_EQ(log.Count(), 2);
      EXPECT_EQ(ReadTexts(log, 2), (std::vector<std::string>{"post 0", "post 1"}));
    });
    setrlimit(RLIMIT_FSIZE, &saved);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("logfil.txt: damaged after record 2, and the rest cannot be saved"), std::string::npos) << said;
    EXPECT_NE(said.find(c.reason), std::string::npos) << said;
    EXPECT_TRUE(ReadFile(kName) == file);
    if (!c.folder) {
      EXPECT_EQ(ReadFile("logfil.bad"), "tidligere skade\r\n") << "half a copy left";
    }
  }
  signal(SIGXFSZ, previous);
}

// A file that cannot be read says nothing about its records: it stays as
// it is and takes no records, since after a torn end none would read back,
// and the program goes on.
TEST_F(LogFileTest, UnreadableFileIsLeftAlone) {
  fs::create_directory(kName);
  testing::internal::CaptureStderr();
  RunOnMachine([] {
    LogFile log(kName);
    EXPECT_EQ(log.Count(), 0);
    EXPECT_TRUE(log.Damaged());
  });
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("logfil.txt: cannot be read after record 0 ("), std::string::npos) << said;
  EXPECT_NE(said.find("): the log is left as it is and takes no new records"), std::string::npos) << said;
  EXPECT_TRUE(fs::is_directory(kName));
  EXPECT_FALSE(fs::exists("logfil.bad"));

  fs::remove(kName);
  WriteFile(kName, Records(2));
  RunOnMachine([] {
    LogFile log(kName);
    fs::rename(kName, "saved");
    fs::create_directory(kName);
    EXPECT_EQ(ReadTexts(log, 2), (std::vector<std::string>{"", ""}));
  });
}

// A FIFO must not hold the board up in the first open: the disk opens only
// regular files, so the log meets it as a file that cannot be opened.
TEST_F(LogFileTest, FifoIsAFailedOpenNotAWait) {
  ASSERT_EQ(::mkfifo(kName, 0644), 0);
  RunOnMachine([] {
    LogFile log(kName);
    EXPECT_EQ(log.Count(), 0);
    log.Append(LogEntry("lost"));
    EXPECT_EQ(log.Count(), 0);
    log.Clear();
  });
  EXPECT_FALSE(fs::exists("logfil.bad"));
}

TEST_F(LogFileTest, ReadAllPastTheEndOfTheFileGivesEmptyTexts) {
  WriteFile(kName, Records(3));
  RunOnMachine([] {
    LogFile log(kName);
    WriteFile(kName, Records(2));
    std::vector<LogEntry> entries(3);
    const std::string untouched = Record("", kClock);
    log.ReadAll(entries.data(), 3);
    EXPECT_EQ(Text(entries[0]), "post 0");
    EXPECT_EQ(Bytes(entries[1]), Record("post 1", kOld));
    EXPECT_EQ(Bytes(entries[2]), untouched);
  });
}

TEST_F(LogFileTest, ReadAllNeverFillsMoreThanTheCallerHas) {
  WriteFile(kName, Records(3));
  RunOnMachine([] {
    LogFile log(kName);
    std::vector<LogEntry> entries(3, LogEntry("keep"));
    log.ReadAll(entries.data(), 2);
    EXPECT_EQ(Text(entries[1]), "post 1");
    EXPECT_EQ(Text(entries[2]), "keep");
    log.ReadAll(entries.data(), 0);
    log.ReadAll(nullptr, 0);
    log.ReadAll(entries.data(), -1);
    EXPECT_EQ(Text(entries[0]), "post 0");
  });
}

// The listing reads straight from the chunks it brings in; a stream over
// the same file must read the same entries, with the same reads of the
// disk, whatever the file holds and whichever read fails.
TEST_F(LogFileTest, ReadAllReadsAsTheStreamReaderDoes) {
  // Records long and short enough that the chunks' ends fall in every part
  // of a record, the file's bytes past them replaced by each case's.
  std::string many;
  for (int i = 0; many.size() < 3 * 4096; ++i) many += Record(std::string(i % 99, 'm'), kOld);
  const std::string one = Record("en", kOld);
  const std::string cases[] = {
      many,
      many.substr(0, many.size() - 1),
      many.substr(0, 4096) + "\r\n" + many.substr(4096),
      one + "to\n1999\n12\n5\n31\n23\n59\n58\n7\n" + one,
      one + std::string(99, 't') + "\r\n" + one,
      one + Record(std::string(99, 't'), kOld) + one,
      one + Record(std::string(98, 't') + "\r", kOld) + one,
      one + Record(std::string(97, 't') + "\r", kOld) + one,
      one + Record("en", {1, 2, 3, 4, 5, 6, 7, 65535}) + "1\r\n" + one,
      one + "en\r\n1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n65536\r\n" + one,
      one + "en\r\n0000001999\r\n00012\r\n3\r\n4\r\n5\r\n6\r\n7\r\n000008\r\n" + one,
      one + std::string(98, 't') + "\r",
      one + std::string(97, 't') + "\r",
      one + "abc\r1999\r12\r5\r31\r23\r59\r58\r7\r" + one,
      one + "abc\r\n1999\r\n65536\r\n5\r\n" + one,
      one + "abc\r\n1999\r\nokt\r\n" + one,
      one + "abc\r\n 1999\t12\r\n\r\n5 31\n23\n59\n58\n7" + std::string(99, 'r') + "\r\n" + one,
      one + std::string("ab\0cd\r\n", 7) + "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n" + one,
      one + "abc\r\n1999",
      std::string(5000, 'x'),
      "",
  };
  WriteFile(kName, many);
  RunOnMachine([&] {
    LogFile log(kName);
    const int n = log.Count();  // more than the other cases hold
    sim::Disk& disk = sim::Machine::Current().Disk();
    for (std::size_t c = 0; c < std::size(cases); ++c) {
      WriteFile(kName, cases[c]);
      for (int failing : {0, 1, 2, 3}) {
        auto reads = [&](auto read) {
          std::vector<LogEntry> entries(static_cast<std::size_t>(n), LogEntry("old"));
          disk.Faults().Clear();
          if (failing > 0) disk.Faults().ErrorAt(sim::DiskOp::kRead, failing);
          const std::int64_t before = disk.Count(sim::DiskOp::kRead);
          read(entries);
          std::vector<std::string> got{std::to_string(disk.Count(sim::DiskOp::kRead) - before)};
          for (const LogEntry& entry : entries) got.push_back(Bytes(entry));
          return got;
        };
        const auto listed = reads([&](std::vector<LogEntry>& e) { log.ReadAll(e.data(), n); });
        const auto streamed = reads([&](std::vector<LogEntry>& e) {
          disk::In in(kName);
          for (LogEntry& entry : e) in >> entry;
          in.Close();
        });
        EXPECT_EQ(listed, streamed) << "case " << c << ", failing read " << failing;
      }
    }
    disk.Faults().Clear();
  });
}

TEST_F(LogFileTest, ClearEmptiesTheFile) {
  WriteFile(kName, Records(2));
  RunOnMachine([] {
    LogFile log(kName);
    log.Clear();
    EXPECT_EQ(log.Count(), 0);
    ASSERT_TRUE(fs::exists(kName));
    EXPECT_EQ(fs::file_size(kName), 0u);
    log.Append(LogEntry("Kommando indtastet: v"));
    EXPECT_EQ(ReadFile(kName), Record("Kommando indtastet: v", kClock));
    EXPECT_EQ(ReadTexts(log, 1),
              std::vector<std::string>{"Kommando indtastet: v"});
  });
}

// A count above what the file holds would make the listing show records
// that are not there; below it, records the file has would vanish.
TEST_F(LogFileTest, CountFollowsWhatTheFileHoldsWhenItCannotBeWritten) {
  WriteFile(kName, Records(2));
  RunOnMachine([] {
    LogFile log(kName);
    fs::rename(kName, "saved");
    fs::create_directory(kName);
    log.Append(LogEntry("tabt"));
    EXPECT_EQ(log.Count(), 2);
    log.Clear();
    EXPECT_EQ(log.Count(), 2);
    fs::remove(kName);
    fs::rename("saved", kName);
    log.Append(LogEntry("efter"));
    EXPECT_EQ(ReadTexts(log, 3),
              (std::vector<std::string>{"post 0", "post 1", "efter"}));
  });
}

// A full disk takes the first lines of a record and refuses the rest.
TEST_F(LogFileTest, RecordCutShortByAFullDiskIsTakenOut) {
  WriteFile(kName, Records(1));
  const auto size = fs::file_size(kName);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto previous = signal(SIGXFSZ, SIG_IGN);
  RunOnMachine([&] {
    LogFile log(kName);
    rlimit full = saved;
    full.rlim_cur = size + 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    log.Append(LogEntry("Kommando indtastet: l"));
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(log.Count(), 1);
    EXPECT_EQ(ReadFile(kName), Records(1));
    log.Append(LogEntry("efter"));
    EXPECT_EQ(ReadTexts(log, 2), (std::vector<std::string>{"post 0", "efter"}));
  });
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
}

struct Appender {
  LogFile* log;
  SemaphoreHandle* done;
  const char* prefix;
};

void AppendMany(void* parameter) {
  auto* self = static_cast<Appender*>(parameter);
  for (int i = 0; i < 20; ++i) {
    self->log->Append(LogEntry((self->prefix + std::to_string(i)).c_str()));
    DelayTicks(1);
  }
  SignalSemaphore(*self->done);
}

// Each write to a slow disk lets the other task run, so without the lock
// their records' lines would interleave.
TEST_F(LogFileTest, TwoTasksAppendingAtOnceWriteWholeRecords) {
  RunOnMachine([] {
    SetTickInterval(10000);
    sim::Machine::Current().Disk().SetWriteTicks(1);
    LogFile log(kName);
    SemaphoreHandle done = NewSemaphore(kCountingSemaphore, 0, 0, "done");
    Appender a{&log, &done, "A "};
    Appender b{&log, &done, "B "};
    SpawnTask(AppendMany, 4, 0, 0, &a, "Proc_A");
    SpawnTask(AppendMany, 4, 0, 0, &b, "Proc_B");
    WaitSemaphore(done);
    WaitSemaphore(done);
    EXPECT_EQ(log.Count(), 40);

    LogFile again(kName);
    ASSERT_EQ(again.Count(), 40);
    const auto texts = ReadTexts(again, 40);
    int next[2] = {0, 0};
    for (const std::string& text : texts) {
      ASSERT_TRUE(text.size() > 2 && (text[0] == 'A' || text[0] == 'B'))
          << text;
      int& n = next[text[0] - 'A'];
      EXPECT_EQ(text.substr(2), std::to_string(n++));
    }
    FreeSemaphore(&done);
  });
}

}  // namespace
