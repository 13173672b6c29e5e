#include "update/signing/der.h"

namespace vn_update {

std::optional<std::span<const std::uint8_t>> DerReader::next(std::uint8_t tag) {
  if (rest_.size() < 2 || rest_[0] != tag) return std::nullopt;
  std::size_t length = rest_[1];
  std::size_t head = 2;
  if (length >= 0x80) {
    // Keys and signatures are short: one or two length bytes, and the short
    // form whenever it would do.
    const std::size_t count = length - 0x80;
    if (count < 1 || count > 2 || rest_.size() < 2 + count) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | rest_[2 + i];
    if (length < 0x80 || (count == 2 && length < 0x100)) return std::nullopt;
    head += count;
  }
  if (rest_.size() - head < length) return std::nullopt;
  const auto content = rest_.subspan(head, length);
  rest_ = rest_.subspan(head + length);
  return content;
}

}  // namespace vn_update
