// Hands the process arguments, as UTF-16, to the stand-in game.
#include "fakegame.h"
#include "steering_file.h"

#include <utility>

int wmain(int argc, wchar_t** argv) {
  vn_sys::OsArgs args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return fakegame::run(fakegame::with_steering_file(std::move(args)));
}
