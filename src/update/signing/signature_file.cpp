/*
 * Converts between a signature file in DER and the fixed 64 bytes of r followed by s, each 32
 * bytes with the highest first. Reading drops the zero byte that DER puts before a number whose
 * top bit is set and fills up with zeros on the left. Writing does the reverse, so a file that
 * reads comes back byte for byte.
 */
#include "update/signing/signature_file.h"

#include <algorithm>
#include <cstdint>
#include <span>

#include "update/signing/der.h"

namespace vn_update {
namespace {

// One number of the signature into its 32 bytes, right-aligned.
bool read_number(DerReader& reader, std::uint8_t* out) {
  const auto content = reader.next(k_der_integer);
  if (!content || content->empty() || ((*content)[0] & 0x80) != 0) return false;  // negative
  auto digits = *content;
  if (digits.size() > 1 && digits[0] == 0) {
    if ((digits[1] & 0x80) == 0) return false;  // a zero byte that is not needed
    digits = digits.subspan(1);
  }
  // Counted after the zero byte is gone: a content of 33 bytes that starts 00 80 leaves 32 digits
  // and passes, while 33 bytes that start with 01 do not fit.
  if (digits.size() > 32) return false;
  std::fill(out, out + 32, std::uint8_t{0});
  std::copy(digits.begin(), digits.end(), out + (32 - digits.size()));
  return true;
}

void append_number(std::string& out, const std::uint8_t* number) {
  // Stops at 31 so that the number zero keeps one byte: 32 zero bytes become 02 01 00.
  std::size_t start = 0;
  while (start < 31 && number[start] == 0) ++start;
  const bool pad = (number[start] & 0x80) != 0;  // keeps the number positive
  out.push_back(static_cast<char>(k_der_integer));
  out.push_back(static_cast<char>(32 - start + (pad ? 1 : 0)));
  if (pad) out.push_back('\0');
  out.append(reinterpret_cast<const char*>(number + start), 32 - start);
}

}  // namespace

std::optional<vn_sys::EcdsaSignature> read_signature_file(std::string_view bytes) {
  DerReader file(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  const auto sequence = file.next(k_der_sequence);
  if (!sequence || !file.at_end()) return std::nullopt;
  DerReader numbers(*sequence);
  vn_sys::EcdsaSignature signature{};
  if (!read_number(numbers, signature.data()) || !read_number(numbers, signature.data() + 32) ||
      !numbers.at_end()) {
    return std::nullopt;
  }
  return signature;
}

std::string signature_file_bytes(const vn_sys::EcdsaSignature& signature) {
  std::string numbers;
  append_number(numbers, signature.data());
  append_number(numbers, signature.data() + 32);
  // At most 2 * (2 + 33) bytes: the short form of the length.
  return std::string(1, static_cast<char>(k_der_sequence)) + static_cast<char>(numbers.size()) + numbers;
}

}  // namespace vn_update
