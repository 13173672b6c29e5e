// An update run in a process of its own, for tests that kill it at any
// moment: brings ROOT to the version of the manifest file MANIFEST from the
// website at BASE, with no waits between tries.
// Exit codes: 0 done (updated or up to date), 1 the run failed, 2 bad usage
// or an unreadable manifest file.
#include <atomic>
#include <chrono>
#include <cstdio>

#include "sys/file.h"
#include "update/fetch/update_run.h"
#include "update/manifest.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: updater ROOT BASE MANIFEST\n");
    return 2;
  }
  const auto bytes = vn_sys::read_file(argv[3]);
  if (!bytes) {
    std::fprintf(stderr, "updater: %s\n", bytes.error().text().c_str());
    return 2;
  }
  const auto manifest = vn_update::parse_manifest(*bytes);
  if (!manifest) {
    std::fprintf(stderr, "updater: the manifest does not read\n");
    return 2;
  }
  vn_update::FetchConfig config = vn_update::fetch_config(0);
  config.options.connect_timeout = std::chrono::seconds(5);
  config.options.stall_timeout = std::chrono::seconds(5);
  const std::atomic<bool> cancel{false};
  const auto outcome =
      vn_update::update_to(argv[1], argv[2], *manifest, config, [](const vn_update::UpdateProgress&) {}, cancel);
  if (!outcome) {
    std::fprintf(stderr, "updater: %s\n", outcome.error().text().c_str());
    return 1;
  }
  return 0;
}
