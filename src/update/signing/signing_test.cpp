/*
 * Tests signing in three layers: the bytes of a signature file, the reading of key files, and then
 * a manifest signed and checked with both. The first layer builds its DER by hand, so that each
 * rule can be broken alone; the others take most keys from the test-only files. Errors are
 * compared as whole texts, so a reworded message in the signing code fails here too. The tests
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "update/signing/key_file.h"
#include "update/signing/manifest_signature.h"
#include "update/signing/signature_file.h"
#include "update/signing/test_keys_testing.h"

namespace vn_update {
namespace {

using testing::test_data;

// Texts of other kinds of keys, to be refused.
constexpr std::string_view k_p384_public = R"(-----BEGIN PUBLIC KEY-----
MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAE8ACNT4MUGN5oxt9/miuNgJOek5agXxwW
v1fzYXc8SVOewS2ldJ2km9xtn+XI89pt/gM0qeuL3yo4Q8fS/a+kUMJFBAN3beSk
/LI1H2uzVAVl2kp/GMBRMFT8IpkGCu3N
-----END PUBLIC KEY-----
)";
// It carries the same PEM label as a P-256 public key, so the refusal has to come from the kind of
// key inside and not from the label.
constexpr std::string_view k_rsa_public = R"(-----BEGIN PUBLIC KEY-----
MIGfMA0GCSqGSIb3DQEBAQUAA4GNADCBiQKBgQC6vpu6YuQHyLFF2nqnq4DcF4cy
AphUProVlVxfaX6ReDwlx/b/nESxD1ACBisExjiRYeyR8hpd9CcngFtkdyhcOFiR
JiU1gbqm1W7BWnYOvu/bf6c6/2NI8UGvRvc5VBGXXTDn8iByO51qEzh2xy0cuKvk
Zzi6OZU+FY4KXfB61wIDAQAB
-----END PUBLIC KEY-----
)";

// Takes int because 0x80 and above do not fit a signed char in a braced list. Zero bytes are kept,
// where a string made from a plain literal would end at the first one.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int value : values) out.push_back(static_cast<char>(value));
  return out;
}

std::string repeated(int value, std::size_t count) { return std::string(count, static_cast<char>(value)); }

TEST(SignatureFile, ReadsOnlyTheOneDerFormOfASignature) {
  // A whole number of 35 bytes: the tag, the length 0x21 = 33, the zero byte, 0x80 and 31 more.
  // Two of them make the 70 = 0x46 bytes of content in "longest", a file of 72 bytes.
  const std::string r32 = bytes({0x02, 0x21, 0x00, 0x80}) + repeated(0x11, 31);  // needs its zero byte
  const std::string s1 = bytes({0x02, 0x01, 0x05});
  // In the cases about the numbers the outer length is counted right, so that the refusal comes
  // from the rule named and not from a wrong sequence length. "33 bytes of number" has 2 + 33 for
  // r and 3 for s, which is 38 = 0x26. Keep this when adding a case.
  const struct {
    std::string name;
    std::string file;
    bool reads;
  } cases[] = {
      {"shortest", bytes({0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x05}), true},
      {"longest", bytes({0x30, 0x46}) + r32 + r32, true},
      {"zero r", bytes({0x30, 0x06, 0x02, 0x01, 0x00}) + s1, true},  // for the key to refuse
      {"empty", "", false},
      {"a byte after it", bytes({0x30, 0x06, 0x02, 0x01, 0x01}) + s1 + "x", false},
      {"a byte too few", bytes({0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01}), false},
      {"a third number", bytes({0x30, 0x09, 0x02, 0x01, 0x01}) + s1 + s1, false},
      {"one number", bytes({0x30, 0x03}) + s1, false},
      {"negative r", bytes({0x30, 0x06, 0x02, 0x01, 0x81}) + s1, false},
      {"needless zero byte", bytes({0x30, 0x07, 0x02, 0x02, 0x00, 0x01}) + s1, false},
      {"empty number", bytes({0x30, 0x05, 0x02, 0x00}) + s1, false},
      {"33 bytes of number", bytes({0x30, 0x26, 0x02, 0x21, 0x01}) + repeated(0, 32) + s1, false},
      {"long form of a short length", bytes({0x30, 0x81, 0x06, 0x02, 0x01, 0x01}) + s1, false},
      {"not a sequence", bytes({0x31, 0x06, 0x02, 0x01, 0x01}) + s1, false},
      {"numbers of another kind", bytes({0x30, 0x06, 0x04, 0x01, 0x01}) + s1, false},
  };
  for (const auto& c : cases) {
    const auto signature = read_signature_file(c.file);
    EXPECT_EQ(signature.has_value(), c.reads) << c.name;
    // What reads is written back byte for byte: one form only.
    if (signature) EXPECT_EQ(signature_file_bytes(*signature), c.file) << c.name;
  }
}

TEST(KeyFile, ReadsP256KeysAndRefusesOthers) {
  EXPECT_TRUE(read_public_key(test_data("test-only-maker-public.pem")));
  EXPECT_TRUE(read_private_key(test_data("test-only-maker-key.pem")));
  EXPECT_TRUE(read_private_key(test_data("test-only-maker-key-sec1.pem")));

  std::string off_curve = test_data("test-only-maker-public.pem");
  // The search finds the line break before the END line. A P-256 key of 91 bytes ends in two "="
  // in base64, so the third character back is the last one that carries key data.
  off_curve[off_curve.find("\n-----END") - 3] ^= 0x01;  // a bit of Y
  const struct {
    std::string name;
    std::string pem;
    std::string error;
  } cases[] = {
      {"P-384", std::string(k_p384_public), "not an ECDSA P-256 public key"},
      {"RSA", std::string(k_rsa_public), "not an ECDSA P-256 public key"},
      {"a private key", test_data("test-only-maker-key.pem"), "no public key in it"},
      {"not base64", "-----BEGIN PUBLIC KEY-----\n#\n-----END PUBLIC KEY-----\n", "public key 1 is not base64"},
  };
  for (const auto& c : cases) {
    const auto key = read_public_key(c.pem);
    // Has to be an ASSERT: error() may not be called on a result that holds a key. It also ends
    // the test, so the cases after a failed one do not run.
    ASSERT_FALSE(key) << c.name;
    EXPECT_EQ(key.error(), c.error) << c.name;
  }
  // A point off the curve is refused by OpenSSL as it is read, not by every
  // BCrypt (Wine's takes it); either way it proves no signature.
  if (const auto key = read_public_key(off_curve)) {
    const auto signature = read_signature_file(test_data("test-only-signed.txt.sig"));
    ASSERT_TRUE(signature);
    // The same signature holds for the same text under the unchanged key, as the "openssl's" case
    // below shows, so only the changed point can be the reason it fails here.
    EXPECT_FALSE(key->verify(test_data("test-only-signed.txt"), *signature));
  }
  const auto public_only = read_private_key(test_data("test-only-maker-public.pem"));
  ASSERT_FALSE(public_only);
  EXPECT_EQ(public_only.error(), "no private key in it");
}

TEST(ManifestSignature, HoldsOnlyForTheSameBytesAndKey) {
  const std::string manifest = "{\"format\": 1}\n";
  const std::string key = test_data("test-only-maker-public.pem");
  const auto maker = read_private_key(test_data("test-only-maker-key.pem"));
  const auto maker_sec1 = read_private_key(test_data("test-only-maker-key-sec1.pem"));
  const auto other = read_private_key(test_data("test-only-other-key.pem"));
  ASSERT_TRUE(maker && maker_sec1 && other);
  const auto signature = sign_manifest(*maker, manifest);
  // Checked below against the same public key as the first signature, which shows that both
  // private key files hold the same key.
  const auto again = sign_manifest(*maker_sec1, manifest);
  const auto others = sign_manifest(*other, manifest);
  ASSERT_TRUE(signature && again && others);
  EXPECT_NE(*signature, *again) << "each signature draws its own random number";

  const std::string not_signature = "game/manifest.json.sig is not an ECDSA P-256 signature (DER)";
  const std::string wrong = "game/manifest.json.sig was made for other bytes or with another key";
  // The two messages keep two kinds of failure apart. A signature by the other key is well-formed
  // DER and fails only in the verification, while one that lost its last byte has a sequence
  // length reaching past its end and is never verified.
  const struct {
    std::string name;
    std::string key;
    std::string manifest;
    std::string signature;
    std::string error;  // empty: holds
  } cases[] = {
      {"signed", key, manifest, *signature, ""},
      {"signed again", key, manifest, *again, ""},
      // Made by the openssl command line, read by this system's own code.
      {"openssl's", key, test_data("test-only-signed.txt"), test_data("test-only-signed.txt.sig"), ""},
      {"changed after signing", key, manifest + " ", *signature, wrong},
      {"another key", key, manifest, *others, wrong},
      {"truncated", key, manifest, signature->substr(0, signature->size() - 1), not_signature},
      {"empty", key, manifest, "", not_signature},
      {"no key", "", manifest, *signature, "the maker's key does not read: no public key in it"},
  };
  for (const auto& c : cases) {
    const auto checked = check_manifest_signature(c.key, c.manifest, c.signature);
    // A check that holds counts as the empty text, so one column serves both outcomes: a bad
    // signature that passes shows up as "" against the message expected.
    EXPECT_EQ(checked ? "" : checked.error(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace vn_update
