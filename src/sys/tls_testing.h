// Helpers for tests of the TLS client against the test site: a configuration
// that trusts the site's test root and nothing else, servers that greet, and
// one request over TLS with every wait bounded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sys/socket.h"
#include "sys/tls.h"
#include "testsite.h"

namespace vn_sys::testing {

// What the greeting servers send for "/hello" before they close TLS.
inline constexpr std::string_view kGreeting = "hello over TLS";

// A new configuration with the site's test root as the one trust anchor,
// and so with no sessions kept yet; null (and a failure) when it cannot be
// made.
inline std::shared_ptr<const TlsConfig> fresh_test_config() {
  static const std::vector<std::uint8_t> root = vn_test::test_ca_der();
  const DerCertificate anchors[] = {root};
  auto config = TlsConfig::make(anchors);
  EXPECT_TRUE(config) << (config ? "" : config.error());
  return config ? *config : nullptr;
}

// One such configuration shared by the tests, as the launcher shares its
// own: the sessions of earlier tests' servers stay in it.
inline std::shared_ptr<const TlsConfig> test_root_config() {
  static const auto config = fresh_test_config();
  return config;
}

// Why this system's TLS client may resume no session at all, as the test
// site's servers see it; empty where it must resume them. Defined beside
// each system's own TLS tests (tls_posix_test.cpp, tls_win32_test.cpp).
[[nodiscard]] std::string why_sessions_may_not_resume();

// A TLS server on the test site that answers "/hello" with the greeting and
// then closes TLS properly.
inline vn_test::TestSite greeting_site(const vn_test::SiteOptions& options) {
  vn_test::TestSite site = vn_test::TestSite::start(options);
  site.route("/hello", vn_test::Reply().send(kGreeting));
  return site;
}

// What one request over TLS came to.
struct TlsTalk {
  std::string received;  // the bytes read before `last`
  IoResult last;         // the first result that was neither bytes nor a wait
  std::string protocol;  // the stream's protocol() at the end
  bool resumed = false;  // the stream's resumed() at the end
};

// Connects to `host`:`port`, starts TLS for `name` with `config`, sends a
// request for `path` and reads until the stream says something other than
// "bytes" or "wait". A failure to write ends the talk there.
inline TlsTalk talk(const std::shared_ptr<const TlsConfig>& config, std::string_view host,
                    std::uint16_t port, const TlsServerName& name,
                    std::string_view path = "/hello") {
  using namespace std::chrono_literals;
  TlsTalk outcome;
  outcome.last = IoResult::of(IoResult::Kind::Failed, "no connection");
  auto addresses = resolve(host, port);
  if (!config || !addresses || addresses->empty()) {
    ADD_FAILURE() << "no address for " << host;
    return outcome;
  }
  auto socket = Socket::connect(addresses->front(), 5s);
  if (!socket || !socket->set_non_blocking()) {
    ADD_FAILURE() << "no connection to " << host << ":" << port;
    return outcome;
  }
  auto stream = start_tls(*config, std::move(*socket), name, port);
  if (!stream) {
    ADD_FAILURE() << "TLS did not start: " << stream.error();
    return outcome;
  }

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The next result that is not a wait; a timed-out wait fails the test.
  const auto settled = [&](auto call) {
    for (;;) {
      const IoResult result = call();
      if (result.kind != IoResult::Kind::WouldBlock && result.kind != IoResult::Kind::Interrupted) {
        return result;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the stream kept waiting";
        return result;
      }
      std::this_thread::sleep_for(1ms);
    }
  };

  const std::string request =
      "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + name.text + "\r\n\r\n";
  std::span<const std::uint8_t> unsent(reinterpret_cast<const std::uint8_t*>(request.data()),
                                       request.size());
  while (!unsent.empty()) {
    // A would-block write took nothing, so the same bytes are offered again.
    outcome.last = settled([&] { return (*stream)->write(unsent); });
    if (outcome.last.kind != IoResult::Kind::Moved) break;
    unsent = unsent.subspan(outcome.last.count);
  }
  while (unsent.empty()) {
    std::uint8_t buffer[64];
    outcome.last = settled([&] { return (*stream)->read(buffer); });
    if (outcome.last.kind != IoResult::Kind::Moved) break;
    outcome.received.append(reinterpret_cast<const char*>(buffer), outcome.last.count);
  }
  outcome.protocol = (*stream)->protocol();
  outcome.resumed = (*stream)->resumed();
  return outcome;
}

// The same with the shared test configuration.
inline TlsTalk talk(std::string_view host, std::uint16_t port, const TlsServerName& name,
                    std::string_view path = "/hello") {
  return talk(test_root_config(), host, port, name, path);
}

inline TlsTalk talk(const std::shared_ptr<const TlsConfig>& config, const vn_test::TestSite& site,
                    const vn_test::SiteOptions& options, const TlsServerName& name) {
  return talk(config, options.host, site.port(), name);
}

inline TlsTalk talk(const vn_test::TestSite& site, const vn_test::SiteOptions& options,
                    const TlsServerName& name) {
  return talk(test_root_config(), site, options, name);
}

// Servers the client must refuse, each for one reason.
struct Refusal {
  const char* why;
  vn_test::SiteOptions site;
  TlsServerName name;
};

inline std::vector<Refusal> refusals() {
  const TlsServerName localhost{"localhost", false};
  return {
      {"self-signed", {.tls = "self-signed"}, localhost},
      {"expired", {.tls = "expired"}, localhost},
      {"wrong-name", {.tls = "wrong-name"}, localhost},
      {"unknown-ca", {.tls = "unknown-ca"}, localhost},
      // A good certificate, but not for this address.
      {"wrong-ip", {.tls = "good"}, {"192.0.2.1", true}},
      {"TLSv1", {.tls = "good", .tls_min = "TLSv1", .tls_max = "TLSv1"}, localhost},
      {"TLSv1.1", {.tls = "good", .tls_min = "TLSv1.1", .tls_max = "TLSv1.1"}, localhost},
  };
}

}  // namespace vn_sys::testing
