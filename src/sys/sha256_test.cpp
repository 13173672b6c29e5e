/*
 * Checks the digest against published vectors, then checks that neither the way the input is cut
 * nor an earlier finish changes the result.
 */
#include "sys/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vn_sys {
namespace {

std::string hex(const Sha256Digest& digest) {
  std::string text;
  for (const auto byte : digest) {
    // Two digits and the closing zero: byte 0x0a becomes "0a".
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

// The test vectors of FIPS 180-2.
TEST(Sha256, NistVectors) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(Sha256::of(c.input)), c.digest) << c.input;
}

TEST(Sha256, OneMillionAsInUnevenPieces) {
  const std::string a(1'000'000, 'a');
  Sha256 digest;
  std::size_t fed = 0;
  // The pieces grow as 1, 10, 37, 118 and so on, so they start at offsets 0, 1, 11 and 48, out of
  // step with the hash's 64-byte blocks.
  for (std::size_t piece = 1; fed < a.size(); piece = piece * 3 + 7) {
    const std::size_t size = std::min(piece, a.size() - fed);
    digest.update(std::string_view(a).substr(fed, size));
    fed += size;
  }
  EXPECT_EQ(hex(digest.finish()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, FinishStartsAnew) {
  Sha256 digest;
  digest.update("ab");
  digest.update("c");
  EXPECT_EQ(digest.finish(), Sha256::of("abc"));
  // Nothing was fed since the last finish, so any leftover of "abc" would show here.
  EXPECT_EQ(digest.finish(), Sha256::of(""));
  Sha256 moved(std::move(digest));
  moved.update("abc");
  EXPECT_EQ(moved.finish(), Sha256::of("abc"));
}

}  // namespace
}  // namespace vn_sys
