/*
 * Two threads ask for the configuration at the same time and must get the same object.
 */
#include "update/http/tls_config.h"

#include <gtest/gtest.h>

#include <thread>

namespace vn_update {
namespace {

TEST(DefaultTlsConfig, IsBuiltOnceAndShared) {
  const vn_sys::TlsConfig* seen[2] = {};
  std::thread racers[2];
  for (int i = 0; i < 2; ++i) {
    racers[i] = std::thread([&seen, i] {
      const auto config = default_tls_config();
      EXPECT_TRUE(config) << (config ? "" : config.error());
      // Each thread writes only its own slot, and both are joined before the slots are read.
      if (config) seen[i] = config->get();
    });
  }
  for (auto& racer : racers) racer.join();
  EXPECT_NE(seen[0], nullptr);
  EXPECT_EQ(seen[0], seen[1]);
}

}  // namespace
}  // namespace vn_update
