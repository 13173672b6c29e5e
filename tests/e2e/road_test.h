// The real launcher against a website on this PC: builds put on the test
// site (which can refuse, lie, stall and count requests) or served by nginx.
#pragma once

#include <algorithm>

#include "start_test.h"
#include "testsite.h"
#include "update/version.h"

namespace vn_e2e {

using vn_test::Reply;
using vn_test::TestSite;

inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

class RoadTest : public StartTest {
 protected:
  // A build of the stand-in game whose level file says `level`.
  static Files build(const std::string& level) {
    return Files{{"Game.exe", read_text(VARNEL_FAKEGAME)}, {"data/level.txt", level}};
  }

  // Puts a build on the test site: its objects, then its manifest.
  Manifest put_on_site(const std::string& version, const std::string& label, Files files) {
    const Manifest manifest = manifest_of(version, label, files);
    for (const auto& [path, content] : files) site_.serve(object_target(content), pack(content));
    site_.serve("/game/manifest.json", write_manifest(manifest));
    return manifest;
  }

  // A build installed as an earlier run left it, its start proven.
  void installed(const std::string& version, const std::string& label, Files files) {
    const Manifest manifest = manifest_of(version, label, files);
    install(root_, manifest, files);
    set_state(root_, InstallState{.current = version_name(manifest)});
  }

  std::vector<std::string> objects_requested() const {
    std::vector<std::string> out;
    for (const auto& request : site_.requests()) {
      if (request.target().starts_with("/game/objects/")) out.push_back(request.target());
    }
    return out;
  }

  std::vector<std::string> with_base(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--base", site_.url("/")});
    return args;
  }

  TestSite site_ = TestSite::start();
};

}  // namespace vn_e2e
