/*
 * Decides the fate of a disk operation from countdowns armed beforehand: go on, fail, store only
 * part, or lose power during a write. Arming one again replaces its earlier setting.
 */
#include "sim/disk_faults.h"

#include <algorithm>

namespace sim {

namespace {
// Indexed by the value of DiskOp in both directions, so the order must follow the enumerators.
constexpr const char* kOpNames[kDiskOpKinds] = {"open", "read", "write", "close"};
}  // namespace

const char* DiskOpName(DiskOp op) { return kOpNames[static_cast<int>(op)]; }

std::optional<DiskOp> DiskOpNamed(const std::string& name) {
  for (int i = 0; i < kDiskOpKinds; ++i) {
    if (name == kOpNames[i]) return static_cast<DiskOp>(i);
  }
  return std::nullopt;
}

void DiskFaults::ErrorAt(DiskOp op, std::int64_t k) { error_[static_cast<int>(op)] = {k, 0}; }

void DiskFaults::ShortWrite(std::int64_t k, std::int64_t keep) { short_ = {k, keep}; }

void DiskFaults::CutInWrite(std::int64_t k, std::int64_t keep) { cut_ = {k, keep}; }

DiskFaults::Verdict DiskFaults::Before(DiskOp op) {
  if (error_[static_cast<int>(op)].Fires()) return {Verdict::kFail, 0};
  return {Verdict::kGo, 0};
}

DiskFaults::Verdict DiskFaults::BeforeArmedWrite(std::int64_t size, std::uint64_t used) {
  // Every countdown sees every write, whichever fires.
  const bool error = error_[static_cast<int>(DiskOp::kWrite)].Fires();
  const bool cut = cut_.Fires();
  const bool cut_short = short_.Fires();
  std::int64_t room = size;
  // With a limit of 1000 and 970 used, a write of 50 has room for 30.
  if (full_at_) {
    room = *full_at_ > used ? static_cast<std::int64_t>(std::min<std::uint64_t>(*full_at_ - used,
                                                                               static_cast<std::uint64_t>(size)))
                            : 0;
  }
  // A cut outranks an error, and an error a short write. A cut happens even when no byte fits.
  if (cut) return {Verdict::kCut, std::min(cut_.keep, room)};
  if (error) return {Verdict::kFail, 0};
  if (cut_short) room = std::min(room, short_.keep);
  // A write that can store nothing is the disk full: an error.
  if (room == 0 && size > 0) return {Verdict::kFail, 0};
  return {Verdict::kGo, room};
}

}  // namespace sim
