// What the tests of publishing share: a build folder, a website folder, and
// ways to read back what was written.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <string>
#include <string_view>

#include "publish.h"
#include "sys/file_testing.h"

namespace publish::testing {

inline std::string read(const fs::path& path) {
  auto content = vn_sys::read_file(path);
  EXPECT_TRUE(content) << content.error().text();
  return content ? *content : std::string();
}

// Unpacks a zlib stream the way a player's launcher would, without limits.
inline std::string unpack(const std::string& packed, std::uint64_t bytes) {
  std::string out(bytes, '\0');
  uLongf size = static_cast<uLongf>(bytes);
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                       reinterpret_cast<const Bytef*>(packed.data()), packed.size()),
            Z_OK);
  out.resize(size);
  return out;
}

class PublishTest : public ::testing::Test {
 protected:
  // A file of the build, with the folders on its way.
  void add(std::string_view path, std::string_view content) {
    const fs::path file = build_ / fs::path(std::string(path));
    ASSERT_TRUE(vn_sys::create_folders(file.parent_path()));
    vn_sys::testing::write_text(file, content);
  }

  [[nodiscard]] Request request(std::string game = "Game.exe") const {
    Request r;
    r.build_folder = build_;
    r.output_folder = site_;
    r.version = "1.4.2";
    r.build = "main-17";
    r.game = std::move(game);
    return r;
  }

  // Publishing refused with this message, and nothing written.
  void expect_refused(const Request& r, const std::string& message) {
    const auto published = publish_build(r);
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().text(), message);
    EXPECT_FALSE(vn_sys::file_info(r.output_folder)) << "something was written";
  }

  vn_sys::testing::TempFolder dir_;
  fs::path build_ = dir_ / "build";
  fs::path site_ = dir_ / "site";
};

inline std::string refused(std::string_view launcher_message) {
  return "the launcher would refuse this build: " + std::string(launcher_message);
}

}  // namespace publish::testing
