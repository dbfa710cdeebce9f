// The board's disk and its fault model.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/disk.h"
#include "sim/disk_faults.h"
#include "sim/machine.h"

namespace {

using sim::DiskFaults;
using sim::DiskOp;
using Verdict = DiskFaults::Verdict;

// The used field is what the whole disk holds before the operation; it and the size matter for
// writes alone.
struct Operation {
  DiskOp op;
  std::int64_t size = 0;  // writes
  std::uint64_t used = 0;
};

// The arm function has no captures, so it fits a plain function pointer and the table can stay
// constant.
struct FaultCase {
  const char* name;
  void (*arm)(DiskFaults&);
  std::vector<Operation> ops;
  // One per operation: what, and for writes the bytes.
  std::vector<Verdict> verdicts;
};

// For a write, the bytes are how many may reach the disk. Other operations leave them at 0, and
// the test does not compare them.
constexpr Verdict Go(std::int64_t bytes = 0) { return {Verdict::kGo, bytes}; }
constexpr Verdict Fail() { return {Verdict::kFail, 0}; }
constexpr Verdict Cut(std::int64_t bytes) { return {Verdict::kCut, bytes}; }

const Operation kW10{DiskOp::kWrite, 10, 0};

// Operations are numbered from 1 within their own kind, so opens and reads do not bring a write
// fault closer. An error or a short write strikes once, while a full disk goes on refusing. With
// the limit at 100 and 95 used, a write of 10 gets 5; at 100 it fails, yet a write of 0 bytes
// still passes; at 140, already over the limit, it fails too.
const FaultCase kCases[] = {
    {"nothing armed", [](DiskFaults&) {},
     {{DiskOp::kOpen}, kW10, {DiskOp::kRead}, {DiskOp::kClose}},
     {Go(), Go(10), Go(), Go()}},
    {"the second open fails, once", [](DiskFaults& f) { f.ErrorAt(DiskOp::kOpen, 2); },
     {{DiskOp::kOpen}, {DiskOp::kOpen}, {DiskOp::kOpen}},
     {Go(), Fail(), Go()}},
    {"other kinds do not count", [](DiskFaults& f) { f.ErrorAt(DiskOp::kClose, 1); },
     {{DiskOp::kOpen}, kW10, {DiskOp::kClose}, {DiskOp::kClose}},
     {Go(), Go(10), Fail(), Go()}},
    {"a write error", [](DiskFaults& f) { f.ErrorAt(DiskOp::kWrite, 2); },
     {kW10, kW10, kW10},
     {Go(10), Fail(), Go(10)}},
    {"a short write keeps its first bytes", [](DiskFaults& f) { f.ShortWrite(2, 3); },
     {kW10, kW10, kW10},
     {Go(10), Go(3), Go(10)}},
    {"a short write longer than the write", [](DiskFaults& f) { f.ShortWrite(1, 30); },
     {kW10},
     {Go(10)}},
    {"full: what fits, then an error", [](DiskFaults& f) { f.FullAt(100); },
     {{DiskOp::kWrite, 10, 85}, {DiskOp::kWrite, 10, 95}, {DiskOp::kWrite, 10, 100},
      {DiskOp::kWrite, 0, 100}, {DiskOp::kWrite, 10, 140}},
     {Go(10), Go(5), Fail(), Go(0), Fail()}},
    {"full stays full", [](DiskFaults& f) { f.FullAt(0); },
     {kW10, kW10, {DiskOp::kOpen}},
     {Fail(), Fail(), Go()}},
    {"a cut inside the third write", [](DiskFaults& f) { f.CutInWrite(3, 4); },
     {kW10, kW10, kW10},
     {Go(10), Go(10), Cut(4)}},
    {"a cut keeping the whole write", [](DiskFaults& f) { f.CutInWrite(1, 99); },
     {kW10},
     {Cut(10)}},
    {"a cut keeps no more than fits", [](DiskFaults& f) {
       // The smallest limit wins: 12 less the 7 used leaves 5, below both the 8 the cut would keep
       // and the 10 asked for.
       f.FullAt(12);
       f.CutInWrite(1, 8);
     },
     {{DiskOp::kWrite, 10, 7}},
     {Cut(5)}},
    {"a cut comes before an error on the same write", [](DiskFaults& f) {
       // Both faults aim at write 1; the cut takes it, so 2 bytes remain where a plain error would
       // leave none.
       f.ErrorAt(DiskOp::kWrite, 1);
       f.CutInWrite(1, 2);
     },
     {kW10},
     {Cut(2)}},
    {"cleared, but for the power cut", [](DiskFaults& f) {
       // Clear drops the full limit and the read error, but the cut waits for write 2, the third
       // operation here.
       f.FullAt(0);
       f.ErrorAt(DiskOp::kRead, 1);
       f.CutInWrite(2, 1);
       f.Clear();
     },
     {kW10, {DiskOp::kRead}, kW10},
     {Go(10), Go(), Cut(1)}},
};

TEST(DiskFaults, VerdictsInTurn) {
  for (const FaultCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so counts start at 1 and no fault carries over.
    DiskFaults faults;
    c.arm(faults);
    ASSERT_EQ(c.ops.size(), c.verdicts.size());
    for (std::size_t i = 0; i < c.ops.size(); ++i) {
      const Operation& op = c.ops[i];
      // A write is judged with its size and the space in use; the other kinds need just their
      // place in the count.
      const Verdict v =
          op.op == DiskOp::kWrite ? faults.BeforeWrite(op.size, op.used) : faults.Before(op.op);
      EXPECT_EQ(v.what, c.verdicts[i].what) << "operation " << i + 1;
      if (op.op == DiskOp::kWrite) {
        EXPECT_EQ(v.bytes, c.verdicts[i].bytes) << "operation " << i + 1;
      }
    }
  }
}

// Each name must lead back to its own operation, and an unknown name to none.
TEST(DiskFaults, OperationNames) {
  for (DiskOp op : {DiskOp::kOpen, DiskOp::kRead, DiskOp::kWrite, DiskOp::kClose}) {
    EXPECT_EQ(sim::DiskOpNamed(sim::DiskOpName(op)), op);
  }
  EXPECT_FALSE(sim::DiskOpNamed("seek"));
}

// The disk over a scratch folder made current for the test, on either
// storage: what the board sees must not tell them apart.
class DiskTest : public ::testing::TestWithParam<sim::Disk::Kind> {
 protected:
  void SetUp() override {
    // The current folder belongs to the whole process, so it is kept here and put back in
    // TearDown.
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "disk-test-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own buffer, and the
    // folder's name is known after the call.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // The tests use bare file names, so the scratch folder has to be current before they touch the
    // disk.
    std::filesystem::current_path(folder_);
    // The callback runs at a power cut; counting lets a test check that it came exactly once.
    disk.PowerOn([this] { ++cuts; });
  }
  void TearDown() override {
    // A memory disk leaves the folder alone.
    if (disk.InMemory()) {
      EXPECT_TRUE(std::filesystem::is_empty(folder_));
    }
    // Leaves the scratch folder before deleting it.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }
  // Looks at the stored bytes from behind the board, so it works with the power gone and adds
  // nothing to the operation counts. A missing file gives a text of its own, to tell it from an
  // empty one.
  std::string Bytes(const char* name) const {
    if (disk.InMemory()) {
      const std::string* held = disk.Held(name);
      return held ? *held : "(no file)";
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) return "(no file)";
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // A file put there from outside the board.
  void Put(const char* name, const std::string& bytes) {
    if (disk.InMemory()) {
      disk.Place(name, bytes);
    } else {
      // The temporary stream closes at the end of the statement, so the bytes are in the file
      // before the board looks. Earlier contents are replaced, as the tests of files put between
      // appends expect.
      std::ofstream(name, std::ios::binary) << bytes;
    }
  }
  // Passes on the disk's answer: the bytes stored, which may be fewer than asked, or -1.
  std::int32_t Write(FileHandle file, const std::string& bytes) {
    return disk.Write(file, bytes.data(), static_cast<std::int32_t>(bytes.size()));
  }
  // An open, one write and a close, as the program appends.
  void AppendToLog(const std::string& bytes) {
    FileHandle f = disk.Open("log.txt", FileMode::kAppend);
    // A failed assertion here leaves this helper, not the test that called it.
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Write(f, bytes), static_cast<std::int32_t>(bytes.size()));
    EXPECT_TRUE(disk.Close(f));
  }

  sim::Disk disk{GetParam()};
  int cuts = 0;

 private:
  std::filesystem::path previous_, folder_;
};

// The host folder's own ways: names moved under the board, FIFOs, folders.
using FolderDiskTest = DiskTest;

// Follows one file through each mode. The second append continues after "abc", giving "abcde";
// from offset 1 a read of 8 gets the 4 bytes left, and the next gets 0 for the end. Opening to
// truncate empties the file even with nothing written. A missing file has size -1, an empty one 0,
// and opening for reading does not create it.
TEST_P(DiskTest, ModesAppendReadTruncate) {
  FileHandle f = disk.Open("a.txt", FileMode::kAppend);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Write(f, "abc"), 3);
  EXPECT_TRUE(disk.Close(f));
  f = disk.Open("a.txt", FileMode::kAppend);
  EXPECT_EQ(Write(f, "de"), 2);
  EXPECT_TRUE(disk.Close(f));
  EXPECT_EQ(Bytes("a.txt"), "abcde");
  EXPECT_EQ(disk.Size("a.txt"), 5);

  f = disk.Open("a.txt", FileMode::kRead);
  char buffer[8] = {};
  EXPECT_TRUE(disk.Seek(f, 1));
  EXPECT_EQ(disk.Read(f, buffer, 8), 4);
  EXPECT_EQ(std::string(buffer, 4), "bcde");
  EXPECT_EQ(disk.Read(f, buffer, 8), 0);
  EXPECT_TRUE(disk.Close(f));

  EXPECT_TRUE(disk.Shorten("a.txt", 2));
  EXPECT_EQ(Bytes("a.txt"), "ab");
  f = disk.Open("a.txt", FileMode::kTruncate);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(disk.Close(f));
  EXPECT_EQ(disk.Size("a.txt"), 0);
  EXPECT_EQ(disk.Open("missing.txt", FileMode::kRead), nullptr);
  EXPECT_EQ(disk.Size("missing.txt"), -1);
}

// Each append goes to the file the name leads to at its open, whatever
// happened to the name since the last one was closed.
TEST_P(FolderDiskTest, AppendFollowsTheNameFromOpenToOpen) {
  AppendToLog("1");
  std::filesystem::rename("log.txt", "old.txt");
  // A descriptor kept from the last append would still lead to old.txt. The open has to notice
  // that the name is free and make a new file.
  AppendToLog("2");
  EXPECT_EQ(Bytes("old.txt"), "1");
  EXPECT_EQ(Bytes("log.txt"), "2");

  std::filesystem::remove("log.txt");
  AppendToLog("3");
  EXPECT_EQ(Bytes("log.txt"), "3");

  std::ofstream("new.txt") << "n";
  std::filesystem::rename("new.txt", "log.txt");
  // The name now leads to another file that already holds "n", so the append must land behind that
  // byte.
  AppendToLog("4");
  EXPECT_EQ(Bytes("log.txt"), "n4");

  // Shortened or emptied from outside: the next append lands at the end.
  std::filesystem::resize_file("log.txt", 1);
  AppendToLog("5");
  EXPECT_EQ(Bytes("log.txt"), "n5");

  ASSERT_EQ(::mkfifo("fifo.txt", 0644), 0);
  std::filesystem::rename("fifo.txt", "log.txt");
  // The name was a regular file at the last append; now that it is a FIFO the open must refuse it,
  // even if a descriptor was kept.
  EXPECT_EQ(disk.Open("log.txt", FileMode::kAppend), nullptr);
}

// A reading in small pieces gets what the file holds at each read, however
// much of it the storage brought in before: the board's appends, writes
// and shortenings between two reads show in the next, as do a seek and the
// end of the file.
TEST_P(DiskTest, ReadingInPiecesSeesEachChangeAtTheNextRead) {
  std::string bytes;
  for (int i = 0; bytes.size() < 20000; ++i) bytes += std::to_string(i) + "\r\n";
  Put("log.txt", bytes);
  FileHandle in = disk.Open("log.txt", FileMode::kRead);
  ASSERT_NE(in, nullptr);
  auto read = [&](std::int32_t size) {
    std::string got(static_cast<std::size_t>(size), '\0');
    const std::int32_t n = disk.Read(in, got.data(), size);
    got.resize(static_cast<std::size_t>(std::max(n, 0)));
    return got;
  };
  EXPECT_EQ(read(4096), bytes.substr(0, 4096));
  AppendToLog("ny\r\n");
  bytes += "ny\r\n";
  EXPECT_EQ(read(4096), bytes.substr(4096, 4096));
  ASSERT_TRUE(disk.Shorten("log.txt", 10000));
  EXPECT_EQ(read(4096), bytes.substr(8192, 10000 - 8192));
  EXPECT_EQ(read(4096), "");
  AppendToLog("efter\r\n");
  EXPECT_EQ(read(4096), "efter\r\n");
  FileHandle out = disk.Open("log.txt", FileMode::kTruncate);
  EXPECT_EQ(Write(out, "ab"), 2);
  EXPECT_TRUE(disk.Close(out));
  EXPECT_TRUE(disk.Seek(in, 0));
  EXPECT_EQ(read(4096), "ab");
  EXPECT_TRUE(disk.Close(in));
}

// An append's writes reach the host file together at its close, so that a
// host killed meanwhile leaves no part of a record; whatever looks at the
// file before then, through the disk or by handing its descriptors on,
// finds every write in it.
TEST_P(FolderDiskTest, AnAppendReachesTheHostFileWhole) {
  FileHandle f = disk.Open("log.txt", FileMode::kAppend);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Write(f, "1\r\n"), 3);
  EXPECT_EQ(Write(f, "2\r\n"), 3);
  EXPECT_EQ(Bytes("log.txt"), "");
  EXPECT_TRUE(disk.Close(f));
  EXPECT_EQ(Bytes("log.txt"), "1\r\n2\r\n");

  const auto looks = {+[](sim::Disk& d) { EXPECT_EQ(d.Size("log.txt"), 9); },
                      +[](sim::Disk& d) { EXPECT_FALSE(d.Descriptors().empty()); },
                      +[](sim::Disk& d) { EXPECT_TRUE(d.Shorten("log.txt", 9)); },
                      +[](sim::Disk& d) {
                        FileHandle in = d.Open("log.txt", FileMode::kRead);
                        char bytes[16];
                        EXPECT_EQ(d.Read(in, bytes, sizeof bytes), 9);
                        EXPECT_TRUE(d.Close(in));
                      }};
  int look = 0;
  for (const auto& at : looks) {
    SCOPED_TRACE(look++);
    ASSERT_TRUE(disk.Shorten("log.txt", 6));
    f = disk.Open("log.txt", FileMode::kAppend);
    EXPECT_EQ(Write(f, "3\r\n"), 3);
    at(disk);
    EXPECT_EQ(Bytes("log.txt"), "1\r\n2\r\n3\r\n");
    EXPECT_EQ(Write(f, "4\r\n"), 3);
    EXPECT_TRUE(disk.Close(f));
    EXPECT_EQ(Bytes("log.txt"), "1\r\n2\r\n3\r\n4\r\n");
  }
}

// A forked replay moves to a copy of the folder: the handle still open and
// the next append go to the copies, and the files left keep their bytes.
TEST_P(FolderDiskTest, ReopenedHereTheHandlesWriteToTheCopies) {
  FileHandle kept = disk.Open("log.txt", FileMode::kAppend);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(Write(kept, "1"), 1);
  EXPECT_TRUE(disk.Close(kept));  // its descriptor may stay for the next open
  FileHandle open = disk.Open("other.txt", FileMode::kAppend);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(Write(open, "a"), 1);
  // The file still open holds at least one descriptor, so the list cannot be empty.
  EXPECT_FALSE(disk.Descriptors().empty());

  std::filesystem::create_directory("copy");
  std::filesystem::copy_file("log.txt", "copy/log.txt");
  std::filesystem::copy_file("other.txt", "copy/other.txt");
  std::filesystem::current_path("copy");
  // The names are looked up again in the current folder, so the copies must exist and the folder
  // must be changed before this call.
  ASSERT_TRUE(disk.ReopenHere());
  // The handle from before the move is still good and goes on after the copied "a".
  EXPECT_EQ(Write(open, "b"), 1);
  EXPECT_TRUE(disk.Close(open));
  kept = disk.Open("log.txt", FileMode::kAppend);
  EXPECT_EQ(Write(kept, "2"), 1);
  EXPECT_TRUE(disk.Close(kept));
  EXPECT_EQ(Bytes("log.txt"), "12");
  EXPECT_EQ(Bytes("other.txt"), "ab");
  // Had a descriptor been left on the old file, the later bytes would show up here.
  EXPECT_EQ(Bytes("../log.txt"), "1");
  EXPECT_EQ(Bytes("../other.txt"), "a");
  std::filesystem::current_path("..");
}

// A FIFO must neither hold the board up nor be written: every mode refuses
// it at once, and a folder too.
TEST_P(FolderDiskTest, OnlyRegularFilesOpen) {
  // Opening a FIFO normally waits for the other end, and nothing here opens it, so a lost refusal
  // could show up as a test that hangs.
  ASSERT_EQ(::mkfifo("logfil.txt", 0644), 0);
  std::filesystem::create_directory("folder");
  for (const char* name : {"logfil.txt", "folder"}) {
    for (FileMode mode : {FileMode::kAppend, FileMode::kRead, FileMode::kTruncate}) {
      EXPECT_EQ(disk.Open(name, mode), nullptr) << name << " mode " << static_cast<int>(mode);
    }
    EXPECT_EQ(disk.Size(name), -1);
    EXPECT_FALSE(disk.Shorten(name, 0));
  }
}

// The 90 bytes of the other file leave room for 10. The 13-byte write stores 10 and says so; the
// next finds no room and returns -1, and the file keeps its ten.
TEST_P(DiskTest, FullDiskCountsEveryFile) {
  Put("other.txt", std::string(90, 'x'));
  disk.Faults().FullAt(100);
  FileHandle f = disk.Open("a.txt", FileMode::kAppend);
  EXPECT_EQ(Write(f, "0123456789abc"), 10);
  EXPECT_EQ(Write(f, "d"), -1);
  EXPECT_TRUE(disk.Close(f));
  EXPECT_EQ(Bytes("a.txt"), "0123456789");
}

TEST_P(DiskTest, PowerCutKeepsTheFirstBytesAndStopsTheDisk) {
  // Aims at the second write and keeps 3 of its 8 bytes.
  disk.Faults().CutInWrite(2, 3);
  FileHandle f = disk.Open("a.txt", FileMode::kAppend);
  EXPECT_EQ(Write(f, "line\r\n"), 6);
  EXPECT_EQ(cuts, 0);
  // Returns -1 although "sec" has reached the file, so a failed write does not prove that nothing
  // was stored.
  EXPECT_EQ(Write(f, "second\r\n"), -1);
  EXPECT_EQ(cuts, 1);
  EXPECT_FALSE(disk.Powered());
  // From here on the disk refuses everything, without a second call to the callback.
  EXPECT_EQ(Write(f, "more"), -1);
  EXPECT_EQ(disk.Open("b.txt", FileMode::kAppend), nullptr);
  EXPECT_FALSE(disk.Close(f));  // the handle went with the power
  EXPECT_EQ(Bytes("a.txt"), "line\r\nsec");

  // The next power-on finds what reached the disk; counts start again.
  disk.PowerOn([] {});
  // Power-on sets the counts back to 0 and leaves the files as the cut left them, so the append
  // goes straight after "sec".
  EXPECT_EQ(disk.Count(DiskOp::kWrite), 0);
  f = disk.Open("a.txt", FileMode::kAppend);
  EXPECT_EQ(Write(f, "!"), 1);
  EXPECT_TRUE(disk.Close(f));
  EXPECT_EQ(Bytes("a.txt"), "line\r\nsec!");
}

// A failed close does not undo the write: all 3 bytes are read back later. A failed read does not
// move the position either, so the one after it gets the whole file.
TEST_P(DiskTest, InjectedErrorsFailOnlyTheirOperation) {
  disk.Faults().ErrorAt(DiskOp::kClose, 1);
  FileHandle f = disk.Open("a.txt", FileMode::kAppend);
  EXPECT_EQ(Write(f, "abc"), 3);
  EXPECT_FALSE(disk.Close(f));
  // Counted from the moment it is armed, so 1 means the next read.
  disk.Faults().ErrorAt(DiskOp::kRead, 1);
  f = disk.Open("a.txt", FileMode::kRead);
  char buffer[4];
  EXPECT_EQ(disk.Read(f, buffer, 4), -1);
  EXPECT_EQ(disk.Read(f, buffer, 4), 3);
  EXPECT_TRUE(disk.Close(f));
}

TEST_P(DiskTest, FilesPutFromOutsideAndShortenedBetweenAppends) {
  Put("log.txt", "n");
  AppendToLog("12");
  EXPECT_EQ(Bytes("log.txt"), "n12");
  Put("log.txt", "m");
  AppendToLog("3");
  EXPECT_EQ(Bytes("log.txt"), "m3");
  // Shortened while an append handle is open: its next write lands at the
  // new end.
  FileHandle f = disk.Open("log.txt", FileMode::kAppend);
  // The handle must not keep the old length of 2: its write goes after the "m" that is left.
  EXPECT_TRUE(disk.Shorten("log.txt", 1));
  EXPECT_EQ(Write(f, "4"), 1);
  EXPECT_TRUE(disk.Close(f));
  EXPECT_EQ(Bytes("log.txt"), "m4");
}

// A wrong-mode read or write returns -1 and changes nothing. A seek may go past the end, where a
// read gets 0 bytes, but not below 0.
TEST_P(DiskTest, ReadsAndWritesOutsideTheirMode) {
  Put("a.txt", "abc");
  FileHandle r = disk.Open("a.txt", FileMode::kRead);
  EXPECT_EQ(Write(r, "x"), -1);
  EXPECT_FALSE(disk.Seek(r, -1));
  EXPECT_TRUE(disk.Seek(r, 10));
  char buffer[4];
  EXPECT_EQ(disk.Read(r, buffer, 4), 0);
  EXPECT_TRUE(disk.Close(r));
  FileHandle w = disk.Open("a.txt", FileMode::kAppend);
  EXPECT_EQ(disk.Read(w, buffer, 4), -1);
  EXPECT_TRUE(disk.Close(w));
  EXPECT_EQ(Bytes("a.txt"), "abc");
  // Past the end of an emptied file: the gap reads as zero bytes.
  w = disk.Open("a.txt", FileMode::kTruncate);
  EXPECT_TRUE(disk.Seek(w, 2));
  EXPECT_EQ(Write(w, "z"), 1);
  EXPECT_TRUE(disk.Close(w));
  // The length is given because a string built from the text alone would stop at the first zero
  // byte.
  EXPECT_EQ(Bytes("a.txt"), std::string("\0\0z", 3));
  // A file name must stand for an entry in the folder itself, so the folder names and a path into
  // another folder are refused.
  for (const char* bad : {"", ".", "..", "sub/a.txt"}) {
    EXPECT_EQ(disk.Open(bad, FileMode::kAppend), nullptr) << '"' << bad << '"';
    EXPECT_EQ(disk.Size(bad), -1) << '"' << bad << '"';
  }
}

// What the watchers are told, in order, through faults, shortenings and a
// power cut.
TEST_P(DiskTest, WatchersHearTheSameOnEveryStorage) {
  std::vector<std::string> heard;
  disk.AddWriteObserver([&](const sim::DiskWrite& w) {
    heard.push_back("asked " + std::string(w.name) + " " + std::string(w.data, static_cast<std::size_t>(w.size)));
  });
  disk.AddChangeObserver([&](const sim::Disk::Change& c) {
    static const char* const kKinds[] = {"write", "opened", "emptied", "closed", "shortened"};
    // Appended piece by piece: GCC 12 warns falsely of overlap (-Wrestrict)
    // on the one-expression form at -O3.
    std::string line = kKinds[c.kind];
    line.append(" ").append(c.name).append(" ").append(std::to_string(c.offset));
    if (!c.bytes.empty()) line.append(" ").append(c.bytes);
    heard.push_back(std::move(line));
  });
  FileHandle t = disk.Open("t.txt", FileMode::kTruncate);
  Write(t, "abcd");
  disk.Seek(t, 1);
  Write(t, "XY");
  disk.Close(t);
  disk.Faults().ShortWrite(2, 2);
  disk.Faults().ErrorAt(DiskOp::kClose, 1);
  FileHandle a = disk.Open("a.txt", FileMode::kAppend);
  Write(a, "one");
  Write(a, "two");
  disk.Close(a);
  disk.Shorten("t.txt", 2);
  disk.Shorten("t.txt", 9);
  FileHandle r = disk.Open("t.txt", FileMode::kRead);
  disk.Close(r);
  disk.Faults().CutInWrite(1, 1);
  a = disk.Open("a.txt", FileMode::kAppend);
  Write(a, "cut");
  disk.Close(a);

  const std::vector<std::string> expected = {
      "emptied t.txt 0",      "asked t.txt abcd", "write t.txt 0 abcd", "asked t.txt XY",
      "write t.txt 1 XY",     "closed t.txt 1",   "opened a.txt 0",     "asked a.txt one",
      "write a.txt -1 one",   "asked a.txt two",  "write a.txt -1 tw",  "closed a.txt 0",
      "shortened t.txt 2",    "opened a.txt 0",   "asked a.txt cut",    "write a.txt -1 c",
  };
  EXPECT_EQ(heard, expected);
  EXPECT_EQ(Bytes("t.txt"), "aX");
  EXPECT_EQ(Bytes("a.txt"), "onetwc");
  EXPECT_EQ(cuts, 1);
}

// The open made to fail counts as well, which gives 3 opens against 2 closes.
TEST_P(DiskTest, CountsWhatReachedTheDiskSincePowerOn) {
  FileHandle f = disk.Open("a.txt", FileMode::kAppend);
  Write(f, "a");
  Write(f, "b");
  disk.Close(f);
  disk.Faults().ErrorAt(DiskOp::kOpen, 1);
  EXPECT_EQ(disk.Open("a.txt", FileMode::kRead), nullptr);
  f = disk.Open("a.txt", FileMode::kRead);
  char c;
  disk.Read(f, &c, 1);
  disk.Close(f);
  EXPECT_EQ(disk.Count(DiskOp::kOpen), 3);
  EXPECT_EQ(disk.Count(DiskOp::kWrite), 2);
  EXPECT_EQ(disk.Count(DiskOp::kRead), 1);
  EXPECT_EQ(disk.Count(DiskOp::kClose), 2);
  disk.PowerOff();
  // Without power even the size of an existing file is -1.
  EXPECT_EQ(disk.Size("a.txt"), -1);
  EXPECT_FALSE(disk.Shorten("a.txt", 0));
}

// The cut belongs to the one machine holding the disk: a second power-on
// before that one's power-off is a broken host, not a new owner.
TEST(DiskOwnerDeathTest, APowerOnWhileAnotherHoldsTheDiskCannotGoOn) {
  sim::Disk disk(sim::Disk::Kind::kMemory);
  {
    sim::Machine first({}, &disk);
    EXPECT_DEATH(disk.PowerOn([] {}), "another machine holds it");
    EXPECT_DEATH(sim::Machine second({}, &disk), "another machine holds it");
  }
  sim::Machine next({}, &disk);
  EXPECT_TRUE(disk.Powered());
}

// Each DiskTest runs once per storage, and the generator puts the storage's name in the test's
// name in place of an index.
INSTANTIATE_TEST_SUITE_P(Storage, DiskTest, ::testing::Values(sim::Disk::Kind::kFolder, sim::Disk::Kind::kMemory),
                         [](const auto& info) { return info.param == sim::Disk::Kind::kMemory ? "Memory" : "Folder"; });
// The alias gives these tests a suite name of their own, so they can run on the host folder alone;
// a memory disk has no names that rename or mkfifo could touch.
INSTANTIATE_TEST_SUITE_P(Storage, FolderDiskTest, ::testing::Values(sim::Disk::Kind::kFolder),
                         [](const auto&) { return "Folder"; });

}  // namespace
