// --game-args words: never more characters out than in.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher/command_line.h"

// Adds up the sizes of the words split from the input and traps if they exceed its size; empty
// words add nothing.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t total = 0;
  for (const auto& word : vn_launcher::split_game_args(text)) total += word.size();
  if (total > size) __builtin_trap();
  return 0;
}
