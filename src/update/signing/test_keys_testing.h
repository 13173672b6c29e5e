// The key files made for tests only (tests/data/test-only-*), and signing
// with them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "sys/file.h"
#include "update/signing/key_file.h"
#include "update/signing/manifest_signature.h"

namespace vn_update::testing {

inline std::string test_data(const std::string& name) {
  auto text = vn_sys::read_file(std::filesystem::path(VARNEL_TEST_DATA_DIR) / name);
  EXPECT_TRUE(text) << name;
  return text.value_or("");
}

// The public key the signed test launcher is built with.
inline std::string maker_public_key() { return test_data("test-only-maker-public.pem"); }

// The signature file for `manifest` by the maker's test key, or by the
// other test key.
inline std::string signature_of(const std::string& manifest, bool other_key = false) {
  const auto key = read_private_key(test_data(other_key ? "test-only-other-key.pem" : "test-only-maker-key.pem"));
  EXPECT_TRUE(key) << (key ? "" : key.error());
  if (!key) return {};
  const auto signature = sign_manifest(*key, manifest);
  EXPECT_TRUE(signature) << (signature ? "" : signature.error());
  return signature.value_or("");
}

}  // namespace vn_update::testing
