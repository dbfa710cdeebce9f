// What can go wrong with the board's disk, decided one operation at a time.
// Counts start when a fault is armed: "the 3rd write" is the third write
// from then on. Each armed count fires once; a full disk stays full until
// the faults are cleared.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sim {

enum class DiskOp { kOpen, kRead, kWrite, kClose };
constexpr int kDiskOpKinds = 4;

const char* DiskOpName(DiskOp op);
// "open", "read", "write", "close".
std::optional<DiskOp> DiskOpNamed(const std::string& name);

class DiskFaults {
 public:
  struct Verdict {
    enum What {
      kGo,    // done as asked, or for a write, with only `bytes` of it
      kFail,  // an I/O error; nothing reaches the disk
      kCut,   // the power goes inside this write, after `bytes` of it
    } what = kGo;
    std::int64_t bytes = 0;
  };

  // The disk holds at most this many bytes in all its files.
  void FullAt(std::uint64_t bytes) { full_at_ = bytes; }
  // The k-th operation of that kind fails (k from 1).
  void ErrorAt(DiskOp op, std::int64_t k);
  // The k-th write keeps only its first `keep` bytes, and says so.
  void ShortWrite(std::int64_t k, std::int64_t keep);
  // The power goes inside the k-th write, with its first `keep` bytes on
  // the disk.
  void CutInWrite(std::int64_t k, std::int64_t keep);
  // Takes back the disk's faults; a power cut armed is the power's, and
  // stays.
  void Clear() {
    const Countdown cut = cut_;
    *this = DiskFaults{};
    cut_ = cut;
  }

  // Open, read or close: go, or fail.
  Verdict Before(DiskOp op);
  // A write of size bytes to a disk whose files now hold used bytes.
  Verdict BeforeWrite(std::int64_t size, std::uint64_t used) {
    if (!WritesArmed()) return {Verdict::kGo, size};
    return BeforeArmedWrite(size, used);
  }
  // Whether any write could come out other than as asked: with none armed,
  // no countdown moves and every write goes as it is.
  bool WritesArmed() const {
    return Limited() || error_[static_cast<int>(DiskOp::kWrite)].k > 0 || short_.k > 0 || cut_.k > 0;
  }
  // Whether a write would need to know how full the disk is.
  bool Limited() const { return full_at_.has_value(); }
  bool CutArmed() const { return cut_.k > 0; }

 private:
  struct Countdown {
    std::int64_t k = 0;  // operations to go, this one included; 0: unarmed
    std::int64_t keep = 0;
    // True on the operation it was armed for.
    bool Fires() { return k > 0 && --k == 0; }
  };

  Verdict BeforeArmedWrite(std::int64_t size, std::uint64_t used);

  std::optional<std::uint64_t> full_at_;
  Countdown error_[kDiskOpKinds];
  Countdown short_;
  Countdown cut_;
};

}  // namespace sim
