// The test web site, seen from a test: servers of our own (plain or TLS) that
// answer, stall, trickle, lie and cut as each path is told, a port that
// never answers a connect, and nginx. Every server belongs to the object that
// started it and is stopped when that object ends.
//
//   TestSite site = TestSite::start({.tls = "good", .tls_max = "TLSv1.2"});
//   site.serve("/file", bytes);                          // 200, or 206 for "bytes=n-"
//   site.route("/a", Reply().send("HTTP/1.1 200 OK\r\n\r\nab").sleep_ms(50).abort());
//   fetch(site.url("/a"));                               // "https://localhost:PORT/a"
//   EXPECT_EQ(site.requests().at(0).target(), "/a");
//
// The servers run in a manager process (tools/testsite/testsite.py) that the
// test run starts as a CTest fixture; its control port is in a file in the
// build folder. A test run by hand needs it too:
//   python3 tools/testsite/testsite.py start --dir build/<preset>/testsite
// A failure to talk to the manager fails the test (ADD_FAILURE) and leaves an
// object whose port is 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vn_test {

class ManagerLink;

// The bytes [offset, offset + count) of the pattern the site generates: the
// byte at position i is i % 251.
[[nodiscard]] std::vector<std::uint8_t> generated_bytes(std::uint64_t offset, std::size_t count);

// The test certification authority's root certificate in DER, the one trust
// anchor a TLS client needs for the site's "good" certificate.
[[nodiscard]] std::vector<std::uint8_t> test_ca_der();

// One thing the manager runs for a test (a server, a silent port, nginx, a line):
// stopped, and waited for, when this ends. Empty when starting it failed.
class Started {
 public:
  Started() = default;
  Started(std::unique_ptr<ManagerLink> link, int id, std::uint16_t port);
  Started(Started&& other) noexcept;
  Started& operator=(Started&& other) noexcept;
  ~Started();

  [[nodiscard]] ManagerLink* link() const { return link_.get(); }
  [[nodiscard]] int id() const { return id_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  void stop();
  std::unique_ptr<ManagerLink> link_;
  int id_ = 0;
  std::uint16_t port_ = 0;
};

// Raw steps of an answer, written as given; the connection is closed
// normally after the last step (unless it aborts or hangs).
class Reply {
 public:
  Reply& send(std::string_view bytes);
  Reply& send(std::span<const std::uint8_t> bytes);
  // Bytes of the generated pattern (see generated_bytes).
  Reply& send_generated(std::uint64_t offset, std::uint64_t count);
  // One byte at a time, `every_ms` apart.
  Reply& trickle(std::string_view bytes, int every_ms);
  Reply& sleep_ms(int ms);
  // Nothing more until the site is stopped.
  Reply& hang();
  // Resets the connection (RST, no TLS close notification).
  Reply& abort();
  // Ends the TCP connection (FIN) without a TLS close notification; on
  // plain http the same as the normal close.
  Reply& fin();
  // TLS 1.2 only: an application data record with no bytes in it, which
  // TLS allows. The server then makes every record of this reply itself.
  Reply& empty_record();

  // The steps as the manager takes them: a JSON array.
  [[nodiscard]] std::string steps_json() const;

 private:
  Reply& step(std::string json);
  std::vector<std::string> steps_;
};

struct SiteOptions {
  // Empty for plain http; else the certificate the server shows: "good",
  // "self-signed", "expired", "wrong-name", "unknown-ca".
  std::string tls;
  std::string tls_min = "TLSv1.2";  // "TLSv1", "TLSv1.1", "TLSv1.2", "TLSv1.3"
  std::string tls_max = "TLSv1.3";
  std::string host = "127.0.0.1";  // or "::1"
  // 0 for any free port; else this one, to start a server again where one
  // was stopped. Servers with the same certificate and protocols resume each
  // other's TLS sessions; servers with another certificate resume none.
  std::uint16_t port = 0;
};

struct ServeOptions {
  // With status 200: 206 for "Range: bytes={n}-", 416 past the end; else always the whole body.
  bool ranges = true;
  int status = 200;
  std::vector<std::string> headers;  // extra "Name: value" lines of the head
  // Only this many bytes of each answer's body, then a normal close: a line
  // that breaks every so many bytes.
  std::optional<std::uint64_t> cut_after;
  // Answers of their own, with an empty body, to the first requests, one
  // each in turn, before the path answers as above: a busy server.
  struct Answer {
    int status = 503;
    std::vector<std::string> headers;  // extra "Name: value" lines of the head
  };
  std::vector<Answer> first;
};

// One request head as the server received it, up to and including the
// empty line.
struct ReceivedRequest {
  std::string head;
  bool resumed = false;  // its TLS connection resumed an earlier session
  // The request line's second word ("/a?b").
  [[nodiscard]] std::string target() const;
  // The first header of that name (any case), its value trimmed.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class TestSite {
 public:
  [[nodiscard]] static TestSite start(const SiteOptions& options = {});
  TestSite(TestSite&&) noexcept = default;
  TestSite& operator=(TestSite&&) noexcept = default;
  ~TestSite();  // stops the server and waits until it is gone

  // What the server does for `path` (the target with its query, else without it).
  void route(std::string_view path, const Reply& reply);
  // A normal answer with Content-Length and the bytes.
  void serve(std::string_view path, std::span<const std::uint8_t> bytes,
             const ServeOptions& options = {});
  void serve(std::string_view path, std::string_view bytes, const ServeOptions& options = {});
  // `size` bytes of the generated pattern, sent without being held in memory.
  void serve_generated(std::string_view path, std::uint64_t size, const ServeOptions& options = {});
  void serve_file(std::string_view path, const std::filesystem::path& file,
                  const ServeOptions& options = {});

  [[nodiscard]] std::uint16_t port() const { return started_.port(); }
  // "http://127.0.0.1:PORT{path}"; with TLS "https://localhost:PORT{path}"
  // (the name of the certificates), "[::1]" for IPv6.
  [[nodiscard]] std::string url(std::string_view path = "/") const;
  [[nodiscard]] std::vector<ReceivedRequest> requests() const;

 private:
  TestSite(Started started, SiteOptions options);
  void set_route(std::string_view path, const std::string& reply_json);

  Started started_;
  SiteOptions options_;
};

// A port on 127.0.0.1 (or ::1) where a connect neither succeeds nor is
// refused: it times out.
class SilentPort {
 public:
  [[nodiscard]] static SilentPort start(std::string_view host = "127.0.0.1");
  SilentPort(SilentPort&&) noexcept = default;
  SilentPort& operator=(SilentPort&&) noexcept = default;
  ~SilentPort();

  [[nodiscard]] std::uint16_t port() const { return started_.port(); }

 private:
  explicit SilentPort(Started started);
  Started started_;
};

struct NginxOptions {
  bool tls = false;  // with the "good" certificate
  std::string host = "127.0.0.1";
  // Requests one connection carries at most; how long an idle connection
  // stays open (0: every answer says "Connection: close").
  int keepalive_requests = 1000;
  int keepalive_timeout_ms = 75000;
};

// One line of nginx's access log.
struct Served {
  long connection = 0;  // the connection's serial number
  long on_connection = 0;  // the request's number on it, from 1
  int status = 0;
  std::string request;  // the request line
};

// nginx serving a folder (Range, 404 and all), until the object ends.
class Nginx {
 public:
  [[nodiscard]] static Nginx start(const std::filesystem::path& folder,
                                   const NginxOptions& options = {});
  Nginx(Nginx&&) noexcept = default;
  Nginx& operator=(Nginx&&) noexcept = default;
  ~Nginx();

  [[nodiscard]] std::uint16_t port() const { return started_.port(); }
  // As TestSite::url.
  [[nodiscard]] std::string url(std::string_view path = "/") const;
  // Every request served so far, oldest first.
  [[nodiscard]] std::vector<Served> served() const;

 private:
  Nginx(Started started, NginxOptions options);
  Started started_;
  NginxOptions options_;
};

struct LineOptions {
  int delay_ms = 25;                            // one way: a round trip costs twice that
  std::uint64_t rate_bytes_per_s = 12'500'000;  // shared by all answers; 0: no limit
  std::string host = "127.0.0.1";
};

// A player's line in front of a port of the site (a server of ours or nginx,
// http or https): a relay that holds each chunk for the delay in each
// direction (a new connection also waits for its handshake's round trip),
// and whose answers, of all connections together, leave at one rate, first
// come first served. Stopped when the object ends.
//
//   Line line = Line::start(nginx.port(), {.delay_ms = 25, .rate_bytes_per_s = 12'500'000});
//   fetch("http://127.0.0.1:" + std::to_string(line.port()) + "/game/manifest.json");
class Line {
 public:
  [[nodiscard]] static Line start(std::uint16_t target_port, const LineOptions& options = {});
  Line(Line&&) noexcept = default;
  Line& operator=(Line&&) noexcept = default;
  ~Line();

  [[nodiscard]] std::uint16_t port() const { return started_.port(); }

 private:
  explicit Line(Started started);
  Started started_;
};

}  // namespace vn_test
