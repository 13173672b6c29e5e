// What the tests of update runs share: a website of one build, and an
// install folder with what one run over it sent to the progress sink.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "sys/file_testing.h"
#include "testsite.h"
#include "update/fetch/update_run.h"
#include "update/stage_testing.h"

namespace vn_update::testing {

using namespace std::chrono_literals;

// The website of one build: its objects, packed as the publish tool packs them.
inline void serve_build(vn_test::TestSite& site, const Files& files) {
  for (const auto& [path, content] : files) site.serve(object_target(content), pack(content));
}

inline std::vector<std::string> targets(const vn_test::TestSite& site) {
  std::vector<std::string> out;
  for (const auto& request : site.requests()) out.push_back(request.target());
  return out;
}

// An install folder and what one update run over it sent to the progress sink.
struct Client {
  Client() {
    config.options.connect_timeout = 5s;
    config.options.stall_timeout = 5s;
  }
  std::expected<UpdateOutcome, UpdateError> update(const vn_test::TestSite& site, const Manifest& manifest) {
    return update(site.url("/"), manifest);
  }
  std::expected<UpdateOutcome, UpdateError> update(const std::string& base, const Manifest& manifest) {
    records.clear();
    return update_to(root.path(), base, manifest, config,
                     [this](const UpdateProgress& record) {
                       records.push_back(record);
                       if (on_progress) on_progress(record);
                     },
                     cancel);
  }
  // Every file right by its SHA-256 and the version current.
  void expect_current(const Manifest& manifest) const {
    const fs::path folder = version_dir(root.path(), version_name(manifest));
    for (const auto& file : manifest.files) {
      EXPECT_EQ(sha256_of(read_text(stage_paths::in_folder(folder, file.path))), file.sha256) << file.path;
    }
    EXPECT_EQ(read_install_state(root.path()).current, version_name(manifest));
  }
  // A version folder and install.json as an earlier run left them.
  void has_installed(const Manifest& manifest, const Files& files) const {
    install(root.path(), manifest, files);
    set_state(root.path(), InstallState{.current = version_name(manifest)});
  }
  [[nodiscard]] std::size_t downloads_left() const {
    const auto entries = vn_sys::list_folder(downloads_dir(root.path()));
    return entries ? entries->size() : 0;
  }

  vn_sys::testing::TempFolder root;
  FetchConfig config = fetch_config(0);
  std::atomic<bool> cancel{false};
  std::vector<UpdateProgress> records;
  std::function<void(const UpdateProgress&)> on_progress;
};

}  // namespace vn_update::testing
