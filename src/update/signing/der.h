// Reading DER, the strict binary form of ASN.1 in which keys and
// signatures are stored: one element after the other, each checked to be in
// its only allowed form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vn_update {

inline constexpr std::uint8_t k_der_integer = 0x02;
inline constexpr std::uint8_t k_der_bit_string = 0x03;
inline constexpr std::uint8_t k_der_octet_string = 0x04;
inline constexpr std::uint8_t k_der_object_id = 0x06;
inline constexpr std::uint8_t k_der_sequence = 0x30;

class DerReader {
 public:
  explicit DerReader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}

  // The content of the next element when its tag is `tag`; none when the tag
  // differs, the length is not in its shortest form or runs past the end.
  // Only a matching element is taken.
  [[nodiscard]] std::optional<std::span<const std::uint8_t>> next(std::uint8_t tag);

  [[nodiscard]] bool at_end() const { return rest_.empty(); }

 private:
  std::span<const std::uint8_t> rest_;
};

}  // namespace vn_update
