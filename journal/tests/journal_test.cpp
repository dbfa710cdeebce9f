/*
 * Holds the journal's recording side to its rules, from live input to files on disk. Capture turns
 * calls on a machine into journal inputs with fingerprints, the text form takes them out and back,
 * a state folder keeps the power-on files, and marks note LED changes and log records. Several
 * tests change process-wide state (environment variables, the current folder) and put it back at
 * their end, so they cannot run side by side in one process.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "journal/state_folder.h"
#include "journal/timeline.h"
#include "platform/files.h"
#include "platform/runtime.h"
#include "sim/disk.h"
#include "sim/io_card.h"
#include "sim/keyboard.h"
#include "sim/machine.h"

namespace {

using journal::Input;
using journal::Journal;

// Seven calls on the keyboard and card give five inputs: setting the switches to the value they
// have and reading the LEDs add none. after_run is false for an input that follows another with no
// run between them, as the space follows 'l'.
TEST(Capture, TakesKeysAndCardInputsFromAnyCallerAndMarksBatches) {
  sim::Machine machine;
  Journal j;
  journal::Capture capture(machine, j);
  machine.Settle();
  machine.Keyboard().TypeChar('l');
  machine.Keyboard().TypeChar(' ');  // read together with 'l'
  machine.RunUntil(sim::kSecond);
  machine.Card().PressButton();
  machine.Card().SetSwitches(0x05);
  machine.Card().SetSwitches(0x05);  // no change, no input
  machine.Card().Leds();
  machine.Settle();
  machine.Keyboard().TypeScan(0x48);
  ASSERT_EQ(j.inputs.size(), 5u);
  EXPECT_EQ(j.inputs[0].kind, Input::kChar);
  EXPECT_TRUE(j.inputs[0].after_run);
  EXPECT_FALSE(j.inputs[1].after_run);
  EXPECT_EQ(j.inputs[2].kind, Input::kButton);
  EXPECT_EQ(j.inputs[2].time, sim::kSecond);
  EXPECT_TRUE(j.inputs[2].after_run);
  EXPECT_EQ(j.inputs[3].kind, Input::kSwitches);
  EXPECT_EQ(j.inputs[3].value, 0x05u);
  // No run lies between the button and the switches, so the ports can differ only if the press had
  // already reached them when the second fingerprint was taken.
  EXPECT_NE(j.inputs[3].before.ports, j.inputs[2].before.ports);
  EXPECT_EQ(j.inputs[4].kind, Input::kScan);
  EXPECT_TRUE(j.inputs[4].after_run);
}

// The screen's hash is kept while its version stands: each input's
// fingerprint is the one taken afresh, through bursts and redraws alike.
TEST(Capture, KeptScreenHashesAreTheFreshOnes) {
  // Declared before the machine, which is handed its address, so that it is destroyed after it.
  sim::Disk disk(sim::Disk::Kind::kMemory);  // nothing left in the folder
  sim::Machine machine({}, &disk);
  Journal j;
  journal::Capture capture(machine, j);
  int checked = 0;
  capture.AddInputObserver([&](const Input& input) {
    // Compared inside the observer, because once the machine moves on a fresh fingerprint would
    // describe a later board.
    EXPECT_EQ(input.before, journal::FingerprintOf(machine)) << journal::Describe(input);
    ++checked;
  });
  machine.Start(ProgramMain);
  machine.RunUntil(500 * sim::kMillisecond);
  for (const char* burst : {"l", "3\r", "l", "3\r"}) {
    for (const char* k = burst; *k; ++k) machine.Keyboard().TypeChar(static_cast<std::uint8_t>(*k));
    // The running count makes a new switch value every time, so no call is dropped as no change.
    // It is 1, 4, 6 and 9 in turn: six typed characters and four switch settings make the 10
    // expected below.
    machine.Card().SetSwitches(static_cast<std::uint8_t>(checked));
    machine.RunUntil(machine.Now() + 300 * sim::kMillisecond);
  }
  EXPECT_EQ(checked, 10);
}

// The first change reaches both observers in the order they were added, the second only the one
// still there, and the third neither.
TEST(Capture, EachInputObserverLeavesOnlyByItsOwnId) {
  sim::Machine machine;
  Journal j;
  journal::Capture capture(machine, j);
  std::vector<std::string> told;
  const int first = capture.AddInputObserver([&](const Input& input) { told.push_back("first " + journal::Describe(input)); });
  const int second = capture.AddInputObserver([&](const Input& input) { told.push_back("second " + journal::Describe(input)); });
  machine.Card().SetSwitches(1);
  capture.RemoveInputObserver(first);
  machine.Card().SetSwitches(2);
  capture.RemoveInputObserver(second);
  machine.Card().SetSwitches(3);
  // The expected texts come from the journal's own inputs, so the test does not depend on how
  // Describe words them; at() throws if too few were captured.
  const std::string one = journal::Describe(j.inputs.at(0)), two = journal::Describe(j.inputs.at(1));
  EXPECT_EQ(told, (std::vector<std::string>{"first " + one, "second " + one, "second " + two}));
}

// Equal texts alone would not show a field that Text leaves out, so fields set to unusual values
// are also checked one by one.
TEST(JournalText, ReadsBackWhatItWrites) {
  Journal j;
  j.board.switches_on = 0x81;
  j.board.signal_hz = 2500;
  j.board.year = 1999;
  j.inputs.push_back({Input::kChar, true, 'x', 5 * sim::kSecond, {1, 2, 3}});
  // A batch input must carry the time of the one before it, here 5 s, or Parse would refuse the
  // text.
  j.inputs.push_back({Input::kChar, false, 13, 5 * sim::kSecond, {4, 5, 6}});
  // The largest 32-bit screen hash shows that the top bit survives the trip through text.
  j.inputs.push_back({Input::kSignal, true, 1000, 9 * sim::kSecond, {0xFFFFFFFF, 0, 7}, {}, {500, 20 * sim::kMillisecond, 9}});
  j.inputs.push_back({Input::kButton, true, 0, 10 * sim::kSecond, {1, 1, 1}, {sim::Bounce::kSeeded, 42}, {}});
  std::string error;
  const std::optional<Journal> back = Journal::Parse(j.Text(), "j", &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->Text(), j.Text());
  EXPECT_EQ(back->board.year, 1999);
  EXPECT_EQ(back->board.switches_on, 0x81);
  EXPECT_FALSE(back->inputs[1].after_run);
  EXPECT_EQ(back->inputs[2].before.screen, 0xFFFFFFFFu);
  EXPECT_EQ(back->inputs[2].jitter, (sim::Jitter{500, 20 * sim::kMillisecond, 9}));
  EXPECT_EQ(back->inputs[3].bounce, (sim::Bounce{sim::Bounce::kSeeded, 42}));
}

TEST(JournalText, BadLinesSayWhereAndWhat) {
  const std::string head = "boardctl journal 1\nboard 2003-10-27T14:05:09 0x00 100000\n";
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"a scenario\n", "j:1: not a board journal"},
      {"boardctl journal 1\n", "j:2: the board line is missing"},
      {"boardctl journal 1\nboard today\n", "j:2: expected \"board"},
      {head + "char 5 0x6C run 1 2\n", "j:3: expected \"KIND"},
      {head + "jump 5 0x6C run 1 2 3\n", "j:3: unknown input \"jump\""},
      {head + "char 5 0x6C now 1 2 3\n", "j:3: expected run or batch"},
      {head + "button 5 0x0 run 1 2 3 bounce 7 1\n", "j:3: unknown bounce"},
      {head + "char 5 0x6C run 1 2 3 more\n", "j:3: expected \"KIND"},
      {head + "char 9 0x6C run 1 2 3\nchar 5 0x6C run 1 2 3\n", "j:4: the input's time goes back"},
      {head + "char 9 0x6C run 1 2 3\nchar 10 0x6C batch 1 2 3\n", "j:4: a batch input comes at another"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(Journal::Parse(c.text, "j", &error)) << c.text;
    // rfind from position 0 gives 0 only when the error starts with the expected text, so the
    // table holds just the beginnings of the longer messages.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << " -> " << error;
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// Under a state home of the test's own.
class StateFolderTest : public ::testing::Test {
 protected:
  // The process id keeps test programs running at once apart; the folder is cleared first because
  // an earlier process with the same id may have left one.
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("boardctl-state-test-" + std::to_string(::getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "disk");
    ::setenv("XDG_STATE_HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_STATE_HOME");
    fs::remove_all(home_);
  }
  fs::path home_;
};

// Two lives of a state folder are tried on the same disk: the first goes away with its object, the
// second is kept and must outlast it.
TEST_F(StateFolderTest, CopiesTheBoardsFilesAndGoesAtTheEndUnlessKept) {
  std::ofstream(home_ / "disk" / "logfil.txt") << "records";
  fs::create_directory(home_ / "disk" / "logfil.bad");  // as the board may find it
  std::ofstream(home_ / "disk" / "notes.txt") << "not the board's";
  // Left by a run that was killed outright, and one that was kept.
  fs::create_directories(home_ / "boardctl" / "journal-999999999");
  // Linux process ids stop well below this number, so neither folder can belong to a live run, and
  // only the suffix tells them apart.
  fs::create_directories(home_ / "boardctl" / "journal-999999999-kept");
  std::string error;
  // Copied out of the object, so that the folder can be looked for after the destructor has run.
  std::string path;
  {
    std::unique_ptr<journal::StateFolder> state = journal::StateFolder::Make((home_ / "disk").string(), &error);
    ASSERT_TRUE(state) << error;
    path = state->Path();
    EXPECT_EQ(path, (home_ / "boardctl" / ("journal-" + std::to_string(::getpid()))).string());
    std::ifstream log(state->PowerOnDisk() + "/logfil.txt");
    std::string text;
    std::getline(log, text);
    EXPECT_EQ(text, "records");
    EXPECT_TRUE(fs::is_directory(state->PowerOnDisk() + "/logfil.bad"));
    EXPECT_FALSE(fs::exists(state->PowerOnDisk() + "/notes.txt"));
    EXPECT_FALSE(fs::exists(home_ / "boardctl" / "journal-999999999"));
    EXPECT_TRUE(fs::exists(home_ / "boardctl" / "journal-999999999-kept"));
  }
  EXPECT_FALSE(fs::exists(path));
  {
    std::unique_ptr<journal::StateFolder> state = journal::StateFolder::Make((home_ / "disk").string(), &error);
    ASSERT_TRUE(state) << error;
    ASSERT_TRUE(state->Keep(&error)) << error;
    path = state->Path();
    // Keep changes Path as well: the folder now has the -kept suffix, which also spares it from
    // the clearing that Make did above.
    EXPECT_EQ(path, (home_ / "boardctl" / ("journal-" + std::to_string(::getpid()) + "-kept")).string());
  }
  EXPECT_TRUE(fs::exists(fs::path(path) / "power-on" / "logfil.txt"));
}

// Only boardctl/ is made in a state home; a relative one is as none, not a
// folder in the board's disk where the run is.
TEST_F(StateFolderTest, AStateHomeIsTakenOnlyAsAnAbsolutePathThatIsThere) {
  // Put back at the end, since the test steps into a folder that TearDown deletes. It stands in
  // the disk folder so that a relative state home, if it were followed, would show up there.
  const fs::path start = fs::current_path();
  fs::current_path(home_ / "disk");
  std::string error;
  ::setenv("XDG_STATE_HOME", "state", 1);
  {
    std::unique_ptr<journal::StateFolder> state = journal::StateFolder::Make(".", &error);
    ASSERT_TRUE(state) << error;
    EXPECT_EQ(state->Path(), (fs::temp_directory_path() / ("boardctl-journal-" + std::to_string(::getpid()))).string());
  }
  EXPECT_FALSE(fs::exists(home_ / "disk" / "state"));
  const fs::path missing = home_ / "missing" / "state";
  ::setenv("XDG_STATE_HOME", missing.c_str(), 1);
  // An absolute path whose parent is missing is an error, not a reason to fall back to the
  // temporary folder, and the missing parents are not made.
  EXPECT_FALSE(journal::StateFolder::Make(".", &error));
  EXPECT_EQ(error, "cannot make the journal folder " + (missing / "boardctl").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(home_ / "missing"));
  ::setenv("XDG_STATE_HOME", home_.c_str(), 1);
  // The returned object is a temporary, destroyed at the end of this statement; boardctl/ must
  // still be there for the next check.
  EXPECT_TRUE(journal::StateFolder::Make(".", &error)) << error;
  EXPECT_EQ(fs::status(home_ / "boardctl").permissions(), fs::perms::owner_all);
  fs::current_path(start);
}

// Without a state home, what is kept goes to the default one, made private
// to the user where it is missing; the running journal stays temporary.
TEST_F(StateFolderTest, KeptFoldersGoToTheDefaultStateHomeWithoutOne) {
  const char* old_home = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer from getenv. After that, old_home only tells
  // whether HOME was set at all.
  const std::string kept_home = old_home ? old_home : "";
  ::setenv("HOME", home_.c_str(), 1);
  ::unsetenv("XDG_STATE_HOME");
  const std::string pid = std::to_string(::getpid());
  const fs::path state_home = home_ / ".local" / "state" / "boardctl";
  std::string error, branch;
  {
    std::unique_ptr<journal::StateFolder> state = journal::StateFolder::Make((home_ / "disk").string(), &error);
    ASSERT_TRUE(state) << error;
    EXPECT_EQ(state->Path(), (fs::temp_directory_path() / ("boardctl-journal-" + pid)).string());
    // Make alone leaves the home folder untouched; the default state home appears only when a
    // branch folder or Keep needs it.
    EXPECT_FALSE(fs::exists(home_ / ".local"));
    branch = state->MakeBranchFolder(&error);
    EXPECT_EQ(branch, (state_home / ("branch-" + pid + "-1")).string()) << error;
    ASSERT_TRUE(state->Keep(&error)) << error;
    EXPECT_EQ(state->Path(), (state_home / ("journal-" + pid + "-kept")).string());
  }
  EXPECT_TRUE(fs::is_directory(state_home / ("journal-" + pid + "-kept") / "power-on"));
  // Keeping moves the journal: nothing may stay behind in the temporary folder.
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / ("boardctl-journal-" + pid)));
  for (const fs::path& made : {home_ / ".local", home_ / ".local" / "state", state_home}) {
    EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
  }
  // One that cannot be made leaves the journal where it is, said so.
  fs::remove_all(home_ / ".local");
  // A plain file here makes creating .local/state fail with "Not a directory", whatever rights the
  // user running the test has.
  std::ofstream(home_ / ".local") << "a file in the folder's place";
  {
    std::unique_ptr<journal::StateFolder> state = journal::StateFolder::Make((home_ / "disk").string(), &error);
    ASSERT_TRUE(state) << error;
    const std::string temporary = state->Path();
    EXPECT_FALSE(state->Keep(&error));
    EXPECT_EQ(error, "cannot make the folder " + (home_ / ".local" / "state").string() +
                         ": Not a directory; the journal stays in " + temporary);
    EXPECT_EQ(state->Path(), temporary);
    // An empty path is how a branch folder that could not be made is reported.
    EXPECT_EQ(state->MakeBranchFolder(&error), "");
  }
  // The message said that the journal stays here, so the test clears it itself; remove_all accepts
  // a folder that is already gone.
  fs::remove_all(fs::temp_directory_path() / ("boardctl-journal-" + pid));
  if (old_home) ::setenv("HOME", kept_home.c_str(), 1);
}

}  // namespace

namespace {

// The second LED pattern replaces the first, as both are at time 5 with nothing between them. The
// log mark then ends that, so the last pattern is added and three marks remain.
TEST(Marks, LedPatternsOfOneInstantShowAsTheLastAndTheOldestGoPastTheCap) {
  journal::Marks marks;
  marks.Add({journal::Mark::kLeds, 5, "LEDs 10000000"});
  marks.Add({journal::Mark::kLeds, 5, "LEDs 11000000"});
  marks.Add({journal::Mark::kLog, 5, "Kommando indtastet: a"});
  marks.Add({journal::Mark::kLeds, 5, "LEDs 00000000"});  // after the record: a mark of its own
  ASSERT_EQ(marks.All().size(), 3u);
  EXPECT_EQ(marks.All()[0].label, "LEDs 11000000");
  EXPECT_EQ(marks.All()[2].label, "LEDs 00000000");

  // Three marks are already held, so adding kMaxMarks more pushes out exactly those three, and the
  // oldest left is the loop's first, at time 10.
  for (std::size_t i = 0; i < journal::Marks::kMaxMarks; ++i) {
    marks.Add({journal::Mark::kLog, static_cast<sim::Nanos>(10 + i), "r"});
  }
  EXPECT_EQ(marks.All().size(), journal::Marks::kMaxMarks);
  EXPECT_EQ(marks.Dropped(), 3u);
  EXPECT_EQ(marks.All().front().time, 10);
  // The cut keeps marks at the given time itself: times 10 to 19 remain, ten in all.
  marks.CutAfter(19);
  EXPECT_EQ(marks.All().size(), 10u);
  EXPECT_EQ(marks.All().back().time, 19);
}

TEST(MarkCapture, TakesTheLedChangesAndOneMarkARecordFromTheLiveBoard) {
  const std::filesystem::path disk = std::filesystem::temp_directory_path() /
                                     ("mark_capture_" + std::to_string(::getpid()));
  std::filesystem::create_directories(disk);
  const std::filesystem::path old = std::filesystem::current_path();
  // This machine is given no memory disk, so it runs in an empty folder of its own, where no
  // earlier log can add to the marks.
  std::filesystem::current_path(disk);
  {
    sim::Machine machine;
    journal::Marks marks;
    journal::MarkCapture capture(machine, marks);
    machine.Start(ProgramMain);
    machine.RunUntil(sim::kSecond);
    // In this run 'l' leaves a log record and the key after it only an LED change: 3 lights one
    // LED, 3 again puts it out, and a lights all eight. With the four start records that makes ten
    // marks.
    for (const char* keys : {"l\r", "3\r", "l\r", "3\r", "l\r", "a\r"}) {
      for (const char* k = keys; *k; ++k) machine.Keyboard().TypeChar(static_cast<std::uint8_t>(*k));
      machine.RunUntil(machine.Now() + sim::kSecond);
    }
    std::vector<std::string> seen;
    for (const journal::Mark& m : marks.All()) seen.push_back(journal::KindName(m.kind) + (" " + m.label));
    const std::vector<std::string> want = {
        "log Process LED startet",      "log Process Operator startet", "log Process Switch startet",
        "log Process Frekvens startet", "log Kommando indtastet: l",    "leds LEDs 00010000",
        "log Kommando indtastet: l",    "leds LEDs 00000000",           "log Kommando indtastet: l",
        "leds LEDs 11111111"};
    EXPECT_EQ(seen, want);
  }
  // The block above has ended, so the machine and its capture are gone before their folder is left
  // and deleted.
  std::filesystem::current_path(old);
  std::filesystem::remove_all(disk);
}

// The marks watch the disk beside whoever else does, and take only their
// own watcher with them.
TEST(MarkCapture, LeavesTheDisksOtherWatchersAlone) {
  sim::Disk disk(sim::Disk::Kind::kMemory);
  sim::Machine machine({}, &disk);
  std::vector<std::string> heard;
  // Built from pointer and size, so the test does not rely on the written data ending in a zero
  // byte.
  const int other = disk.AddWriteObserver([&](const sim::DiskWrite& w) { heard.emplace_back(w.data, w.size); });
  // Writes straight to the disk without starting the board's program, so the two records are the
  // only writes to be heard.
  auto append = [&](const std::string& text) {
    FileHandle f = disk.Open("logfil.txt", FileMode::kAppend);
    disk.Write(f, text.data(), static_cast<std::int32_t>(text.size()));
    disk.Close(f);
  };
  journal::Marks marks;
  {
    // The inner block ends the capture between the two writes: its destructor must take away its
    // own watcher, and the other must still hear the second write.
    journal::MarkCapture capture(machine, marks);
    append("first\r\n");
  }
  append("second\r\n");
  EXPECT_EQ(heard, (std::vector<std::string>{"first\r\n", "second\r\n"}));
  ASSERT_EQ(marks.All().size(), 1u);
  // The mark's label drops the line end, while the plain watcher heard the raw bytes with \r\n.
  EXPECT_EQ(marks.All()[0].label, "first");
  // heard is declared after disk and so destroyed before it; removing the watcher leaves the disk
  // no callback that refers to a dead vector.
  disk.RemoveWriteObserver(other);
}

}  // namespace
