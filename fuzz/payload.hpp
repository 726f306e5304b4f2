// The values of a fuzz input: after its parameter bytes, each value is one
// byte that picks a corner of binary64 or an ordinary value, or a marker
// byte and eight raw bytes; past the end of the input, ordinary values (and
// bytes) follow, so that every input decodes into a whole problem.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace morvane::fuzz {

class Payload {
 public:
  Payload(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  // kind 0: any real; kind 1: a weight (mostly not negative); kind 2: a
  // coefficient (mostly zero).
  double next(int kind) {
    if (at_ >= size_) return fallback(kind);
    const std::uint8_t code = data_[at_++];
    if (code < 16) return corners[code];
    if (code >= 240 && at_ + 8 <= size_) {
      double raw;
      std::memcpy(&raw, data_ + at_, sizeof raw);
      at_ += 8;
      return raw;
    }
    if (kind == 2 && code < 160) return 0.0;
    if (kind == 1) return (code - 16) / 64.0;
    return (code - 128) / 16.0;
  }

  // Whether every byte has been read: what follows is the fallback.
  bool exhausted() const { return at_ >= size_; }

  // One byte, for a choice.
  std::uint8_t byte() {
    if (at_ >= size_) return static_cast<std::uint8_t>(++spill_ * 2654435761u >> 24);
    return data_[at_++];
  }

 private:
  double fallback(int kind) {
    const int k = static_cast<int>(++spill_ * 2654435761u % 257u);
    if (kind == 2) return k % 5 ? 0.0 : (k - 128) / 32.0;
    if (kind == 1) return k / 128.0;
    return (k - 128) / 32.0;
  }

  static constexpr double inf = std::numeric_limits<double>::infinity();
  static constexpr double corners[16] = {0.0,    -0.0,      1.0,        -1.0,      inf,   -inf,
                                         NAN,    0x1p-1074, -0x1p-1074, 0x1p-1022, 1e300, -1e300,
                                         1e-300, 0.5,       3.0,        -2.0};
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t at_ = 0;
  std::uint32_t spill_ = 0;
};

}  // namespace morvane::fuzz
