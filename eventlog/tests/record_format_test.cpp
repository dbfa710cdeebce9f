/*
 * Pins down the text format of a log record from both sides: the exact bytes and syncs of the
 * writer, and the text, stamp and stream state the reader leaves for good and bad input. Entries
 * are made inside RunOnMachine, so their stamp comes from the simulated clock and can be compared
 * with kClock. Expected values lean on the writer: StampOf reads a stamp back out of written
 * bytes, so a writer fault can also show up in the reader's tests.
 */
#include "eventlog/record_format.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "log_test_support.h"

namespace {

using logtest::Bytes;
using logtest::kClock;
using logtest::Record;
using logtest::RunOnMachine;
using logtest::Stamp;
using logtest::Text;

// Gets the stamp by writing the entry and parsing the result. The text line is dropped up to its
// LF, so the text must not contain an LF itself; after that >> skips the CR LF pairs between the
// eight numbers.
Stamp StampOf(const LogEntry& entry) {
  Stamp stamp{};
  std::istringstream numbers(Bytes(entry));
  std::string line;
  std::getline(numbers, line);
  for (auto& field : stamp) numbers >> field;
  return stamp;
}

TEST(RecordFormat, WritesTheExampleRecordByteForByte) {
  const unsigned char expected[] = {
      0x53, 0x79, 0x73, 0x74, 0x65, 0x6D, 0x65, 0x74, 0x20, 0x6C, 0x75, 0x6B,
      0x6B, 0x65, 0x73, 0x0D, 0x0A, 0x32, 0x30, 0x30, 0x33, 0x0D, 0x0A, 0x31,
      0x30, 0x0D, 0x0A, 0x31, 0x0D, 0x0A, 0x32, 0x37, 0x0D, 0x0A, 0x31, 0x34,
      0x0D, 0x0A, 0x35, 0x0D, 0x0A, 0x39, 0x0D, 0x0A, 0x30, 0x0D, 0x0A};
  RunOnMachine([&] {
    EXPECT_EQ(
        Bytes(LogEntry("Systemet lukkes")),
        std::string(reinterpret_cast<const char*>(expected), sizeof expected));
  });
}

// Takes what the writer puts and keeps, at each sync, what came since the
// last one; the n-th sync can fail and the bytes can throw.
class Lines : public std::stringbuf {
 public:
  std::vector<std::string> synced;
  int failAt = 0;
  bool throws = false;

 protected:
  int sync() override {
    // The piece is recorded before the result is chosen, so a failing sync still shows up in
    // synced. The count is at least 1 by then, which is why a failAt of 0 never fails.
    synced.push_back(str().substr(taken_));
    taken_ = str().size();
    return static_cast<int>(synced.size()) == failAt ? -1 : 0;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // Thrown before anything reaches the buffer, as a full device might do in the middle of an
    // insertion.
    if (throws) throw std::runtime_error("no room");
    return std::stringbuf::xsputn(s, n);
  }

 private:
  std::size_t taken_ = 0;
};

std::vector<std::string> LinesOf(const std::string& record) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < record.size();) {
    // Keeps the LF with its line. The record must end in LF: without one, npos + 1 wraps to 0 and
    // the loop would start over.
    const std::size_t end = record.find('\n', at) + 1;
    lines.push_back(record.substr(at, end - at));
    at = end;
  }
  return lines;
}

// The log's crash tests count on each line being one write: the whole line
// is in the buffer at its sync, and after a failure nothing more is put.
TEST(RecordFormat, WriterSyncsEachLineWholeAndStopsAtAFailure) {
  RunOnMachine([] {
    const LogEntry entry("Systemet lukkes");
    const std::vector<std::string> lines = LinesOf(Bytes(entry));
    ASSERT_EQ(lines.size(), 9u);
    // No failure, then a failure at the text line, in the middle of the numbers and at the last of
    // the nine lines. With failAt 4, four lines are recorded, the fourth being the one whose sync
    // failed.
    for (int failAt : {0, 1, 4, 9}) {
      Lines buffer;
      buffer.failAt = failAt;
      std::ostream out(&buffer);
      out << entry;
      const std::size_t synced = failAt == 0 ? 9 : static_cast<std::size_t>(failAt);
      EXPECT_EQ(buffer.synced, std::vector<std::string>(lines.begin(), lines.begin() + synced))
          << failAt;
      EXPECT_EQ(out.bad(), failAt != 0) << failAt;
      // A second record shows the stream's state at work: a good stream adds nine more syncs, 18
      // in total, while a bad one adds none.
      out << entry;
      EXPECT_EQ(buffer.synced.size(), failAt == 0 ? 18 : synced) << "a bad stream took more";
    }
  });
}

TEST(RecordFormat, WriterTurnsWhatTheBufferThrowsIntoABadStream) {
  RunOnMachine([] {
    Lines buffer;
    buffer.throws = true;
    std::ostream out(&buffer);
    EXPECT_NO_THROW(out << LogEntry("tabt"));
    EXPECT_TRUE(out.bad());
    // The bad bit must go first, since exceptions() throws at once if the stream is already in a
    // state it is asked to report. With badbit in the mask, the buffer's own runtime_error must
    // come through, not an ios failure.
    out.clear();
    out.exceptions(std::ios::badbit);
    EXPECT_THROW(out << LogEntry("tabt"), std::runtime_error);
    EXPECT_TRUE(out.bad());
  });
}

TEST(RecordFormat, RoundTripsTextsAsTheyAre) {
  const std::string texts[] = {
      "",
      std::string(98, 'z'),        // the longest text read back whole
      "100% %s%n sikker",          // no formatting anywhere
      "lone\rCR",                  // a CR alone is no line end
      "\xE6\xF8\xE5 \x1B[2J\x07",  // Danish letters and control bytes
  };
  RunOnMachine([&] {
    for (const std::string& text : texts) {
      LogEntry written(text.c_str());
      std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
      // Two records back to back prove that reading the first stops exactly at the start of the
      // second. The second entry starts with other text, so a read that changed nothing would be
      // noticed.
      file << written << written;
      LogEntry first;
      LogEntry second("old");
      file >> first >> second;
      EXPECT_TRUE(file.good()) << text;
      EXPECT_EQ(Text(first), text);
      EXPECT_EQ(Bytes(second), Bytes(written)) << text;
    }
  });
}

struct ReadCase {
  const char* name;
  std::string input;
  std::string text;
  Stamp stamp;  // kClock where a field keeps the value it had
  std::ios::iostate state;
};

constexpr auto kGood = std::ios::goodbit;
constexpr auto kFail = std::ios::failbit;
constexpr auto kEof = std::ios::eofbit;
const Stamp kStamp = {1999, 12, 5, 31, 23, 59, 58, 7};
// Has no line end after the last number, so that the cases can put their own ending there.
const std::string kNumbers = "1999\r\n12\r\n5\r\n31\r\n23\r\n59\r\n58\r\n7";

TEST(RecordFormat, ReaderFollowsItsRulesOnEveryInput) {
  // Fields are stored as they are read: when 65536 is refused as the month, the year is already
  // 1999 and the other seven keep the clock's values. A missing LF after the final CR gives eofbit
  // alone, while a missing CR LF adds failbit, although the stamp is complete in both. The NUL
  // case passes its length, 7, since the literal would otherwise end at the NUL.
  const ReadCase cases[] = {
      {"lone LF line ends", "abc\n1999\n12\n5\n31\n23\n59\n58\n7\n", "abc",
       kStamp, kGood},
      {"white space before numbers",
       "abc\r\n 1999\t12\r\n\r\n5 31\n23\n59\n58\n7\r\n", "abc", kStamp, kGood},
      {"leading zeros",
       "abc\r\n01999\r\n12\r\n5\r\n31\r\n23\r\n59\r\n58\r\n007\r\n", "abc",
       kStamp, kGood},
      {"rest of the last line, 99 characters",
       "abc\r\n" + kNumbers + std::string(99, 'r') + "\r\n", "abc", kStamp,
       kGood},
      {"rest of the last line, 100 characters",
       "abc\r\n" + kNumbers + std::string(100, 'r') + "\r\n", "abc", kStamp,
       kFail},
      {"NUL ends the text", std::string("ab\0cd\r\n", 7) + kNumbers + "\r\n",
       "ab", kStamp, kGood},
      {"empty input", "", "", kClock, kEof | kFail},
      {"text of 99 characters", std::string(99, 't') + "\r\n" + kNumbers,
       std::string(98, 't'), kClock, kFail},
      {"98 characters then a lone CR",
       std::string(98, 't') + "\rx\r\n" + kNumbers, std::string(98, 't'),
       kClock, kFail},
      {"98 characters, then CR at the end of the file",
       std::string(98, 't') + "\r", std::string(98, 't'), kClock,
       kEof | kFail},
      {"97 characters, then CR at the end of the file",
       std::string(97, 't') + "\r", std::string(97, 't') + "\r", kClock,
       kEof | kFail},
      {"rest of the last line, 99 characters, then CR at the end",
       "abc\r\n" + kNumbers + std::string(99, 'r') + "\r", "abc", kStamp,
       kEof},
      {"CR without LF throughout", "abc\r1999\r12\r5\r31\r23\r59\r58\r7\r",
       "abc\r1999\r12\r5\r31\r23\r59\r58\r7\r", kClock, kEof | kFail},
      {"number over 65535",
       "abc\r\n1999\r\n65536\r\n5\r\n",
       "abc",
       {1999, 10, 1, 27, 14, 5, 9, 0},
       kFail},
      {"very long number", "abc\r\n" + std::string(5000, '9') + "\r\n", "abc",
       kClock, kFail},
      {"letters for a number",
       "abc\r\n1999\r\nokt\r\n",
       "abc",
       {1999, 10, 1, 27, 14, 5, 9, 0},
       kFail},
      {"sign before a number", "abc\r\n-1\r\n", "abc", kClock, kFail},
      {"end of file inside a number line",
       "abc\r\n1999",
       "abc",
       {1999, 10, 1, 27, 14, 5, 9, 0},
       kEof | kFail},
      {"last CR LF missing", "abc\r\n" + kNumbers, "abc", kStamp, kEof | kFail},
      {"last LF missing", "abc\r\n" + kNumbers + "\r", "abc", kStamp, kEof},
      {"text line alone", "abc\r\n", "abc", kClock, kEof | kFail},
  };
  RunOnMachine([&] {
    for (const ReadCase& c : cases) {
      std::istringstream in(c.input, std::ios::binary);
      LogEntry entry("old text");
      in >> entry;
      EXPECT_EQ(Text(entry), c.text) << c.name;
      EXPECT_EQ(StampOf(entry), c.stamp) << c.name;
      EXPECT_EQ(in.rdstate(), c.state) << c.name;
    }
  });
}

TEST(RecordFormat, FailedStreamTakesNothing) {
  RunOnMachine([] {
    // The first entry fails on its 99-character text, leaving a valid record unread behind it. The
    // second read must not pick that up: it empties the old text but leaves the stamp as it was.
    std::istringstream in(std::string(99, 't') + "\r\n" + Record("abc", kStamp),
                          std::ios::binary);
    LogEntry first;
    LogEntry second("old text");
    in >> first >> second;
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(Text(second), "");
    EXPECT_EQ(StampOf(second), kClock);
  });
}

TEST(RecordFormat, LongLineIsNotReadPastTheLimit) {
  RunOnMachine([] {
    std::istringstream in(std::string(10 << 20, 'x'), std::ios::binary);
    LogEntry entry;
    in >> entry;
    EXPECT_TRUE(in.fail());
    // 98 characters kept plus the closing NUL.
    EXPECT_EQ(entry.TextLength(), 99);
    // Asks the buffer for the position because tellg gives -1 once the stream has failed. Of some
    // ten million characters only 98 may have been consumed.
    EXPECT_EQ(in.rdbuf()->pubseekoff(0, std::ios::cur, std::ios::in), 98);
  });
}

}  // namespace
