// A second launcher for tests: takes the update lock of ROOT, creates READY
// once it holds it, and holds it until it is killed.
#include <chrono>
#include <cstdio>
#include <thread>

#include "sys/file.h"
#include "update/lock.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lock_holder ROOT READY\n");
    return 2;
  }
  auto lock = vn_update::take_lock(argv[1], std::chrono::seconds(600));
  if (!lock) {
    std::fprintf(stderr, "lock_holder: %s\n", lock.error().text().c_str());
    return 1;
  }
  auto ready = vn_sys::File::open(argv[2], vn_sys::Access::Write,
                                  vn_sys::Disposition::CreateAlways, vn_sys::ShareAll);
  if (!ready) return 1;
  ready->close();
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}
