// Chunk lists from the website: the whole input is the list's text. A list
// is read against a file size, which the fuzzer cannot guess: a refusal for
// the sum alone gives the sum, and the list must then read at that size.
// What reads must agree with the checks and write back as the same bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/chunks/chunk_list.h"
#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vn_update::ChunkListError;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto chunks = vn_update::parse_chunk_list(text, 1);
  if (!chunks && chunks.error().kind == ChunkListError::Kind::WrongSize) {
    const std::uint64_t sum = chunks.error().count;
    if (chunks.error().expected != 1) __builtin_trap();
    chunks = vn_update::parse_chunk_list(text, sum);
    if (sum > vn_update::k_max_file_bytes) {
      if (chunks || chunks.error().kind != ChunkListError::Kind::FileTooLarge) __builtin_trap();
      return 0;
    }
    if (!chunks) __builtin_trap();
  }
  if (!chunks) {
    // Every refusal says why.
    if (chunks.error().text().empty()) __builtin_trap();
    return 0;
  }

  std::uint64_t sum = 0;
  for (const auto& chunk : *chunks) sum += chunk.bytes;
  if (vn_update::validate_chunk_list(*chunks, sum)) __builtin_trap();
  if (vn_update::write_chunk_list(*chunks) != text) __builtin_trap();
  return 0;
}
