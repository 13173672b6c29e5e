/*
 * Starts servers for tests through a separate manager process and tells them what to answer. Each
 * request is one line of JSON over a loopback connection, and one line comes back. start_thing
 * opens a new link for each thing it starts and gives it to a Started, which sends the stop and
 * closes the link at its end. TestSite, SilentPort, Nginx and Line each hold one Started; TestSite
 * and Nginx also use its link later, to set routes or fetch what was received. A failed start
 * leaves no link, and calls that need one then do nothing or return empty.
 */
#include "testsite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "sys/socket.h"

namespace vn_test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Starting nginx or the first TLS server can take a few seconds on a busy machine.
constexpr auto kAnswerTimeout = 60s;

// The high four bits come first, so the byte 0xa7 becomes "a7".
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

std::string to_hex(std::string_view text) {
  return to_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Takes lower-case digits only, as to_hex writes them: "a7" is 10 * 16 + 7 = 167. The loop needs a
// full pair, so an odd last digit is dropped.
std::string from_hex(std::string_view hex) {
  const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  }
  return bytes;
}

// A path as UTF-8 for the manager (which turns Wine's drive paths into Linux ones).
std::string path_text(const std::filesystem::path& path) {
  // Made absolute because the manager is another process, whose working directory need not be this
  // one.
  const std::u8string text = std::filesystem::absolute(path).u8string();
  return {reinterpret_cast<const char*>(text.data()), text.size()};
}

std::string site_url(bool tls, const std::string& host, std::uint16_t port,
                     std::string_view path) {
  std::string authority = host.find(':') != std::string::npos ? "[" + host + "]"
                          : tls                               ? "localhost"
                                                              : host;
  return (tls ? "https://" : "http://") + authority + ":" + std::to_string(port) +
         std::string(path);
}

}  // namespace

// One control connection to the manager; what is started over it is stopped
// when it closes, also when a test dies.
class ManagerLink {
 public:
  static std::unique_ptr<ManagerLink> open() {
    std::ifstream file(VARNEL_TESTSITE_PORT_FILE);
    unsigned port = 0;
    // The port is read into a wider type than it needs, so that 70000 is refused here instead of
    // wrapping round in the cast below.
    if (!(file >> port) || port == 0 || port > 65535) {
      ADD_FAILURE() << "the test site manager is not running (no port in "
                    << VARNEL_TESTSITE_PORT_FILE
                    << "); start it with: python3 tools/testsite/testsite.py start --dir "
                       "build/<preset>/testsite";
      return nullptr;
    }
    auto addresses = vn_sys::resolve("127.0.0.1", static_cast<std::uint16_t>(port));
    if (!addresses) return nullptr;
    auto socket = vn_sys::Socket::connect(addresses->front(), 5s);
    if (!socket) {
      ADD_FAILURE() << "the test site manager does not answer on port " << port << ": "
                    << socket.error().error.text();
      return nullptr;
    }
    // wait_for relies on this: on a blocking socket a single read could outlast the deadline,
    // which is checked only between tries.
    if (!socket->set_non_blocking()) return nullptr;
    return std::unique_ptr<ManagerLink>(new ManagerLink(std::move(*socket)));
  }

  // The manager's answer, or nothing after a failure (reported to the test).
  std::optional<json> ask(const json& request) {
    // dump() without indent escapes line breaks inside strings, so the one added here is the only
    // one and marks the end of the request.
    const std::string line = request.dump() + "\n";
    if (!write_all(line)) return std::nullopt;
    auto answer = read_line();
    if (!answer) return std::nullopt;
    json parsed = json::parse(*answer, nullptr, false);
    // Parsing does not throw here: text that is no JSON comes back as discarded and is reported as
    // it arrived. An answer without "ok" counts as a refusal.
    if (parsed.is_discarded() || !parsed.value("ok", false)) {
      ADD_FAILURE() << "the test site refused " << request.value("op", "") << ": "
                    << (parsed.is_discarded() ? *answer : parsed.value("error", ""));
      return std::nullopt;
    }
    return parsed;
  }

 private:
  explicit ManagerLink(vn_sys::Socket socket) : socket_(std::move(socket)) {}

  // Runs one read or write until it moves, within the answer's time.
  template <class Io>
  vn_sys::IoResult wait_for(Io io, std::chrono::steady_clock::time_point deadline) {
    // The operation is tried before the clock is looked at, so it runs at least once even when the
    // deadline has passed. An error or the end of the stream returns at once; only WouldBlock and
    // Interrupted are tried again.
    for (;;) {
      vn_sys::IoResult result = io();
      if (result.kind != vn_sys::IoResult::Kind::WouldBlock &&
          result.kind != vn_sys::IoResult::Kind::Interrupted) {
        return result;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return vn_sys::IoResult::of(vn_sys::IoResult::Kind::TimedOut, "no answer in time");
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  bool write_all(std::string_view text) {
    // One deadline covers the whole text, however many writes it takes, so a manager that reads
    // slowly cannot extend it piece by piece.
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    while (!bytes.empty()) {
      const auto result = wait_for([&] { return socket_.write(bytes); }, deadline);
      if (result.kind != vn_sys::IoResult::Kind::Moved) {
        ADD_FAILURE() << "writing to the test site manager: " << result.text;
        return false;
      }
      // A write may take only part of the bytes; the next one goes on after those that moved.
      bytes = bytes.subspan(result.count);
    }
    return true;
  }

  std::optional<std::string> read_line() {
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTimeout;
    for (;;) {
      // Looks in pending_ before reading, since an earlier read may have brought this line
      // already. What follows the line break stays for the next call: from "{}" with a break and
      // "{" after it, "{}" is returned and "{" kept.
      if (const auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      std::uint8_t buffer[65536];
      const auto result = wait_for([&] { return socket_.read(buffer); }, deadline);
      if (result.kind != vn_sys::IoResult::Kind::Moved) {
        ADD_FAILURE() << "reading from the test site manager: "
                      << (result.kind == vn_sys::IoResult::Kind::Ended ? "it closed" : result.text);
        return std::nullopt;
      }
      pending_.append(reinterpret_cast<const char*>(buffer), result.count);
    }
  }

  vn_sys::Socket socket_;
  // Bytes received but not yet returned as a line; they must outlive a single read_line.
  std::string pending_;
};

namespace {

// Starts something over a link of its own.
Started start_thing(const json& request) {
  // On failure the result is an empty Started, without a link; its owners test link() before they
  // ask anything. On success the link moves into the result, so that the started thing lives as
  // long as its owner.
  auto link = ManagerLink::open();
  if (!link) return {};
  auto answer = link->ask(request);
  if (!answer) return {};
  return {std::move(link), answer->value("id", 0), answer->value("port", std::uint16_t{0})};
}

}  // namespace

Started::Started(std::unique_ptr<ManagerLink> link, int id, std::uint16_t port)
    : link_(std::move(link)), id_(id), port_(port) {}
// The source loses its link, so its destructor sends no stop for the thing that now belongs here.
// Its port reads 0; the id left behind is used only together with a link.
Started::Started(Started&& other) noexcept
    : link_(std::move(other.link_)), id_(other.id_), port_(std::exchange(other.port_, 0)) {}
Started& Started::operator=(Started&& other) noexcept {
  if (this != &other) {
    // The thing held so far is stopped first, while its own link and id are still here to name it.
    stop();
    link_ = std::move(other.link_);
    id_ = other.id_;
    port_ = std::exchange(other.port_, 0);
  }
  return *this;
}
Started::~Started() { stop(); }

void Started::stop() {
  // The stop must go out before the link is dropped. Without a link nothing is sent, so a second
  // call or a moved-from object is harmless.
  if (link_) (void)link_->ask({{"op", "stop"}, {"id", id_}});
  link_.reset();
}

// Each byte depends only on its absolute position, so any range can be checked without the rest:
// offset 250 and count 3 give 250, 0, 1. As 251 is no divisor of a power of two, data shifted by
// 256 bytes does not match.
std::vector<std::uint8_t> generated_bytes(std::uint64_t offset, std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>((offset + i) % 251);
  return bytes;
}

// Needs no running site: the link is opened for this one question and closes on return. The result
// is empty after a failure.
std::vector<std::uint8_t> test_ca_der() {
  auto link = ManagerLink::open();
  if (!link) return {};
  auto answer = link->ask({{"op", "ca"}});
  if (!answer) return {};
  const std::string der = from_hex(answer->value("der", ""));
  return {der.begin(), der.end()};
}

// ---------------------------------------------------------------------------

Reply& Reply::step(std::string json) {
  // Steps are kept as finished JSON text in the order of the calls, which is the order steps_json
  // lists them in.
  steps_.push_back(std::move(json));
  return *this;
}

Reply& Reply::send(std::string_view bytes) {
  // Sent as hex since a JSON string must be valid UTF-8, and dump() throws on other bytes.
  return step(json{{"send", to_hex(bytes)}}.dump());
}

Reply& Reply::send(std::span<const std::uint8_t> bytes) {
  return step(json{{"send", to_hex(bytes)}}.dump());
}

Reply& Reply::send_generated(std::uint64_t offset, std::uint64_t count) {
  // Only the two numbers cross the link, so a large count costs no more than a small one.
  return step(json{{"generated", {offset, count}}}.dump());
}

Reply& Reply::trickle(std::string_view bytes, int every_ms) {
  return step(json{{"trickle", to_hex(bytes)}, {"every_ms", every_ms}}.dump());
}

Reply& Reply::sleep_ms(int ms) { return step(json{{"sleep_ms", ms}}.dump()); }

Reply& Reply::hang() { return step(R"({"hang":true})"); }

Reply& Reply::abort() { return step(R"({"abort":true})"); }

Reply& Reply::fin() { return step(R"({"fin":true})"); }

Reply& Reply::empty_record() { return step(R"({"empty_record":true})"); }

std::string Reply::steps_json() const {
  std::string text = "[";
  for (const std::string& one : steps_) {
    // A length above 1 means a step already follows the bracket, so a comma is due. No steps give
    // "[]".
    if (text.size() > 1) text += ",";
    text += one;
  }
  return text + "]";
}

// The text between the first two spaces: "GET /a HTTP/1.1" gives "/a". A line break ends it too,
// for a request line without a version.
std::string ReceivedRequest::target() const {
  const auto first = head.find(' ');
  if (first == std::string::npos) return {};
  const auto second = head.find_first_of(" \r\n", first + 1);
  return head.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// Names are compared without regard to case, and the first match wins. An absent header gives
// nothing, while one with no value gives an empty string.
std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  const auto lower = [](std::string text) {
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
  };
  const auto trim = [](std::string text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
  };
  // Starting at the first line break leaves out the request line, whose target might contain a
  // colon.
  std::size_t start = head.find('\n');
  while (start != std::string::npos) {
    const std::size_t end = head.find('\n', start + 1);
    const std::string line = head.substr(start + 1, end == std::string::npos ? std::string::npos
                                                                              : end - start - 1);
    const auto colon = line.find(':');
    if (colon != std::string::npos && lower(trim(line.substr(0, colon))) == lower(std::string(name))) {
      std::string value = trim(line.substr(colon + 1));
      // trim leaves a carriage return alone, so it is cut off here, and the blanks that stood
      // before it go in a second trim.
      if (!value.empty() && value.back() == '\r') value = trim(value.substr(0, value.size() - 1));
      return value;
    }
    // The break that ended this line starts the next one; at the end of the head it is npos, which
    // ends the loop.
    start = end;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------

TestSite TestSite::start(const SiteOptions& options) {
  json request{{"op", "start"}, {"host", options.host}, {"port", options.port}};
  // An empty `tls` means plain HTTP, and the version limits are then not sent at all.
  if (!options.tls.empty()) {
    request["tls"] = options.tls;
    request["tls_min"] = options.tls_min;
    request["tls_max"] = options.tls_max;
  }
  return TestSite(start_thing(request), options);
}

TestSite::TestSite(Started started, SiteOptions options)
    : started_(std::move(started)), options_(std::move(options)) {}
TestSite::~TestSite() = default;

// `reply_json` must be valid JSON: it is parsed with the throwing form, to be nested in the
// request as an object and not as a string.
void TestSite::set_route(std::string_view path, const std::string& reply_json) {
  if (!started_.link()) return;
  (void)started_.link()->ask({{"op", "route"}, {"id", started_.id()}, {"path", path}, {"reply", json::parse(reply_json)}});
}

void TestSite::route(std::string_view path, const Reply& reply) {
  set_route(path, json{{"steps", json::parse(reply.steps_json())}}.dump());
}

namespace {

json body_reply(json source, const ServeOptions& options) {
  json reply = {{"body", std::move(source)},
                {"ranges", options.ranges},
                {"status", options.status},
                {"headers", options.headers}};
  // Sent only when set, so that a cut after 0 bytes stays distinct from no cut.
  if (options.cut_after) reply["cut_after"] = *options.cut_after;
  for (const auto& answer : options.first) {
    // The first push_back turns the missing entry into an array; with no such answers the key
    // stays out. These answers have empty bodies and no ranges, only their own status and headers.
    reply["first"].push_back({{"body", {{"hex", ""}}},
                              {"ranges", false},
                              {"status", answer.status},
                              {"headers", answer.headers}});
  }
  return reply;
}

}  // namespace

void TestSite::serve(std::string_view path, std::span<const std::uint8_t> bytes,
                     const ServeOptions& options) {
  set_route(path, body_reply({{"hex", to_hex(bytes)}}, options).dump());
}

void TestSite::serve(std::string_view path, std::string_view bytes, const ServeOptions& options) {
  set_route(path, body_reply({{"hex", to_hex(bytes)}}, options).dump());
}

void TestSite::serve_generated(std::string_view path, std::uint64_t size,
                               const ServeOptions& options) {
  set_route(path, body_reply({{"generated", size}}, options).dump());
}

void TestSite::serve_file(std::string_view path, const std::filesystem::path& file,
                          const ServeOptions& options) {
  // Only the path is sent, not the contents, unlike serve(), which puts two hex digits per byte
  // into the request.
  set_route(path, body_reply({{"file", path_text(file)}}, options).dump());
}

std::string TestSite::url(std::string_view path) const {
  return site_url(!options_.tls.empty(), options_.host, port(), path);
}

// An empty list can also mean that the start or the question failed, so a test that expects no
// requests should look for that too.
std::vector<ReceivedRequest> TestSite::requests() const {
  std::vector<ReceivedRequest> requests;
  if (!started_.link()) return requests;
  auto answer = started_.link()->ask({{"op", "requests"}, {"id", started_.id()}});
  if (!answer) return requests;
  for (const json& one : (*answer)["requests"]) {
    requests.push_back({from_hex(one.value("head", "")), one.value("resumed", false)});
  }
  return requests;
}

// ---------------------------------------------------------------------------

SilentPort SilentPort::start(std::string_view host) {
  return SilentPort(start_thing({{"op", "silent"}, {"host", host}}));
}

SilentPort::SilentPort(Started started) : started_(std::move(started)) {}
SilentPort::~SilentPort() = default;

// ---------------------------------------------------------------------------

Nginx Nginx::start(const std::filesystem::path& folder, const NginxOptions& options) {
  // The options are kept as well as sent, because url() needs the host and the TLS choice later.
  return Nginx(start_thing({{"op", "nginx"},
                            {"root", path_text(folder)},
                            {"tls", options.tls},
                            {"host", options.host},
                            {"keepalive_requests", options.keepalive_requests},
                            {"keepalive_timeout_ms", options.keepalive_timeout_ms}}),
               options);
}

std::vector<Served> Nginx::served() const {
  std::vector<Served> served;
  if (!started_.link()) return served;
  auto answer = started_.link()->ask({{"op", "access"}, {"id", started_.id()}});
  if (!answer) return served;
  for (const json& line : (*answer)["lines"]) {
    // A line such as "7 2 206 GET /a HTTP/1.1" gives 7, 2 and 206 to the first three fields. The
    // blank after them is skipped, and the rest is taken whole because the request has spaces of
    // its own.
    std::istringstream in(line.get<std::string>());
    Served one;
    in >> one.connection >> one.on_connection >> one.status >> std::ws;
    std::getline(in, one.request);
    served.push_back(std::move(one));
  }
  return served;
}

Nginx::Nginx(Started started, NginxOptions options)
    : started_(std::move(started)), options_(std::move(options)) {}
Nginx::~Nginx() = default;

std::string Nginx::url(std::string_view path) const {
  return site_url(options_.tls, options_.host, port(), path);
}

// ---------------------------------------------------------------------------

Line Line::start(std::uint16_t target_port, const LineOptions& options) {
  // The target is known by its port number alone, so the line does not keep it running; the caller
  // must hold it for as long as the line is used.
  return Line(start_thing({{"op", "line"},
                           {"target_port", target_port},
                           {"delay_ms", options.delay_ms},
                           {"rate_bytes_per_s", options.rate_bytes_per_s},
                           {"host", options.host}}));
}

Line::Line(Started started) : started_(std::move(started)) {}
Line::~Line() = default;

}  // namespace vn_test
