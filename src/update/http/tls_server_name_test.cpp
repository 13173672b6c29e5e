/*
 * Runs a table of hosts through tls_server_name and compares the kind of name found, or "none",
 * with the expected one.
 */
#include "update/http/tls_server_name.h"

#include <gtest/gtest.h>

namespace vn_update {
namespace {

TEST(TlsServerName, ADnsNameElseAnIpLiteral) {
  const struct {
    std::string host;
    std::string outcome;
  } cases[] = {
      {"example.com", "dns"},
      {"localhost", "dns"},
      {"download.varnel.example", "dns"},
      {"a_b.example", "dns"},
      {"x1.example.com.", "dns"},
      {std::string(63, 'a') + ".com", "dns"},
      {"127.0.0.1", "ip"},
      {"::1", "ip"},
      {"2001:db8::7", "ip"},
      {"999.1.1.1", "none"},
      {"1.2.3", "none"},
      {"a..b", "none"},
      {"-a.example", "none"},
      {"a-.example", "none"},
      {std::string(64, 'a') + ".com", "none"},
      {"fe80::g", "none"},
  };
  for (const auto& c : cases) {
    const auto name = tls_server_name(c.host);
    EXPECT_EQ(!name ? "none" : name->is_ip ? "ip" : "dns", c.outcome) << c.host;
    // The host is kept as given, including a final dot.
    if (name) EXPECT_EQ(name->text, c.host);
  }
}

}  // namespace
}  // namespace vn_update
