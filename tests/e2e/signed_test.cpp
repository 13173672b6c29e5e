// A launcher built with the maker's key (here a key made for tests only)
// against signed and unsigned websites, and one built without a key.
#include "road_test.h"
#include "update/signing/test_keys_testing.h"

namespace {

using namespace vn_e2e;
using vn_update::testing::signature_of;

class SignedRoadTest : public RoadTest {
 protected:
  SignedRoadTest() { launcher_ = VARNEL_SIGNED_LAUNCHER_EXE; }

  void put_signed(const std::string& version, const std::string& label, Files files) {
    const Manifest manifest = put_on_site(version, label, std::move(files));
    site_.serve("/game/manifest.json.sig", signature_of(write_manifest(manifest)));
  }

  // Requests for anything but the manifest and its signature.
  std::vector<std::string> other_requests() const {
    std::vector<std::string> out;
    for (const auto& request : site_.requests()) {
      if (!request.target().starts_with("/game/manifest.json")) out.push_back(request.target());
    }
    return out;
  }
};

TEST_F(SignedRoadTest, ASignedSiteInstallsAndUpdates) {
  put_signed("1.0.0", "a", build("level one"));
  LaunchResult run = launch(with_base({"--no-start"}));
  EXPECT_EQ(run.exit_code, 0u) << run.log << run.output;
  EXPECT_NE(run.log.find("INFO  the website's manifest is signed by the maker's key"), std::string::npos) << run.log;
  EXPECT_EQ(state().current, "1.0.0-a");

  put_signed("1.0.1", "b", build("level two"));
  run = launch(with_base({"--update", "--no-start"}));
  EXPECT_EQ(run.exit_code, 0u) << run.log << run.output;
  EXPECT_EQ(state().current, "1.0.1-b");
  EXPECT_EQ(read_text(version_dir(root_, "1.0.1-b") / "data" / "level.txt"), "level two");
}

// Whoever changes the website's files without the maker's key gets no
// launcher to install anything, not even a new launcher.
TEST_F(SignedRoadTest, AManifestWithoutTheMakersSignatureChangesNothing) {
  installed("1.0.0", "a", build("level one"));
  const std::string before = read_text(state_path(root_));
  Files files = build("level two");
  Manifest manifest = manifest_of("1.0.1", "b", files);
  // A newer launcher, which the self-update would fetch if it were reached.
  const std::string offered = "a launcher from whoever changed the site";
  site_.serve("/Varnel.exe", offered);
  manifest.launcher = LauncherEntry{"Varnel.exe", "1.0.15", offered.size(), sha256_of(offered)};
  for (const auto& [path, content] : files) site_.serve(object_target(content), pack(content));
  const std::string text = write_manifest(manifest);
  Files older_files = build("level one");
  const Manifest older = manifest_of("1.0.0", "a", older_files);
  const std::string signature = signature_of(text);

  const std::string wrong = "game/manifest.json.sig was made for other bytes or with another key";
  const std::string not_der = "game/manifest.json.sig is not an ECDSA P-256 signature (DER)";
  const struct {
    std::string name;
    std::string manifest;
    std::optional<std::string> signature;  // none: not on the site
    std::string reason;
  } cases[] = {
      {"changed after signing", text + "\n", signature, wrong},
      {"another key", text, signature_of(text, true), wrong},
      {"an older manifest's", text, signature_of(write_manifest(older)), wrong},
      {"missing", text, std::nullopt, "game/manifest.json.sig is not there"},
      {"truncated", text, signature.substr(0, signature.size() - 1), not_der},
      {"oversized", text, signature + std::string(300, '\0'),
       site_.url("/game/manifest.json.sig") + " is over 256 bytes"},
  };
  for (const auto& c : cases) {
    site_.serve("/game/manifest.json", c.manifest);
    if (c.signature) {
      site_.serve("/game/manifest.json.sig", *c.signature);
    } else {
      site_.route("/game/manifest.json.sig", Reply().send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
    }
    const LaunchResult run = launch(with_base({"--update", "--no-start"}));
    EXPECT_EQ(run.exit_code, 4u) << c.name << run.log;
    EXPECT_NE(run.log.find("WARN  the website's manifest is not signed by the maker's key: " + c.reason +
                           ": nothing changed"),
              std::string::npos)
        << c.name << run.log;
    EXPECT_EQ(count_of(run.output, "The update is still being uploaded. Try again in a few minutes.\n"), 1u)
        << c.name << run.output;
    EXPECT_EQ(read_text(state_path(root_)), before) << c.name;
    EXPECT_EQ(other_requests(), std::vector<std::string>{}) << c.name;
  }
  EXPECT_FALSE(is_there(version_dir(root_, "1.0.1-b")));

  // Nor into an empty folder.
  root_ = folder_.path() / "fresh";
  const LaunchResult run = launch(with_base({}));
  EXPECT_EQ(run.exit_code, 4u) << run.log;
  EXPECT_FALSE(is_there(versions_dir(root_)));
  EXPECT_FALSE(is_there(state_path(root_)));
  EXPECT_EQ(other_requests(), std::vector<std::string>{});
}

// A launcher built without a key reads the website as before: it asks for
// no signature, whatever lies beside the manifest.
TEST_F(RoadTest, ALauncherWithoutAKeyIgnoresTheSignatureFile) {
  put_on_site("1.0.0", "a", build("level one"));
  site_.serve("/game/manifest.json.sig", "not a signature");
  const LaunchResult run = launch(with_base({"--no-start"}));
  EXPECT_EQ(run.exit_code, 0u) << run.log << run.output;
  EXPECT_EQ(state().current, "1.0.0-a");
  EXPECT_EQ(run.log.find("signed"), std::string::npos) << run.log;
  for (const auto& request : site_.requests()) EXPECT_NE(request.target(), "/game/manifest.json.sig");
}

}  // namespace
