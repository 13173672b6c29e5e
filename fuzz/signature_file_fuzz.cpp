// Signature files from the website: the reader takes one DER form only, so
// whatever it reads is written back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/signing/signature_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto signature = vn_update::read_signature_file(bytes);
  if (signature && vn_update::signature_file_bytes(*signature) != bytes) __builtin_trap();
  return 0;
}
