// Checks the built launcher file itself: what other launchers and the
// operating system read from it without running it.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "launcher_file.h"

std::string g_launcher_path;
bool g_console_twin = false;

std::string read_launcher_file() {
  std::ifstream in(g_launcher_path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LauncherFile, CarriesItsVersionMarkerWithTerminatingZero) {
  const std::string bytes = read_launcher_file();
  ASSERT_FALSE(bytes.empty()) << g_launcher_path;
  const std::string marker("VARNEL-LAUNCHER-VERSION=1.0.14\0", 31);
  EXPECT_NE(bytes.find(marker), std::string::npos);
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "console")) {
    fprintf(stderr, "usage: launcher_file_test LAUNCHER [console]\n");
    return 2;
  }
  g_launcher_path = argv[1];
  g_console_twin = argc == 3;
  return RUN_ALL_TESTS();
}
