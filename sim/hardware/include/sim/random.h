// The one random generator of the tree: xoshiro256** seeded through
// splitmix64, with its own distributions, so that a seed gives the same
// draws under every compiler and standard library.
#pragma once

#include <cassert>
#include <cstdint>
#include <vector>

namespace sim {

// splitmix64's output for the state x: a bijection that spreads every bit of
// x over the whole word.
constexpr std::uint64_t SplitMix64(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

class Random {
 public:
  explicit constexpr Random(std::uint64_t seed) {
    // splitmix64's sequence from the seed: never four zero words.
    for (std::uint64_t& word : s_) {
      word = SplitMix64(seed);
      seed += 0x9E3779B97F4A7C15ull;
    }
  }
  // The generator of one stream of a seed, e.g. one step of a wander that is
  // asked at any step and so cannot keep a running state.
  constexpr Random(std::uint64_t seed, std::uint64_t stream) : Random(SplitMix64(seed ^ SplitMix64(stream))) {}

  constexpr std::uint64_t Next() {
    const std::uint64_t result = Rotl(s_[1] * 5, 7) * 9;
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
  }

  // From 0 to n - 1, each as likely (Lemire's multiply, rejecting the few
  // products that would favour the low values).
  constexpr std::uint64_t Below(std::uint64_t n) {
    assert(n > 0);
    Wide product = Wide{Next()} * n;
    if (static_cast<std::uint64_t>(product) < n) {
      const std::uint64_t threshold = (0 - n) % n;  // 2^64 mod n
      while (static_cast<std::uint64_t>(product) < threshold) product = Wide{Next()} * n;
    }
    return static_cast<std::uint64_t>(product >> 64);
  }

  // From lo to hi, both included.
  constexpr std::int64_t Between(std::int64_t lo, std::int64_t hi) {
    assert(lo <= hi);
    const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1;
    const std::uint64_t offset = span == 0 ? Next() : Below(span);  // 0: the whole 64 bits
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + offset);
  }

  // In [0, 1), on the 2^53 steps a double holds exactly.
  constexpr double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

  // True with probability p: never for 0, always for 1.
  constexpr bool Chance(double p) { return Unit() < p; }

  template <class T>
  constexpr const T& Pick(const std::vector<T>& items) {
    assert(!items.empty());
    return items[static_cast<std::size_t>(Below(items.size()))];
  }

 private:
  __extension__ typedef unsigned __int128 Wide;

  static constexpr std::uint64_t Rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

  std::uint64_t s_[4] = {};
};

}  // namespace sim
