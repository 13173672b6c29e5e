// How long a fresh install takes over a player's line, beside curl over the
// same line and beside the line's floor. The line is the test site's relay
// (tools/testsite/testsite.py): every chunk is held 25 ms each way, a 50 ms
// round trip, and the answers of all connections together leave at
// 100 Mbit/s. The build: 442 files (one of 32 MiB, 40 of 256 KiB to 2 MiB,
// 400 of 4 to 64 KiB, and the game program) of random bytes, so that each
// object is as large as its file, served by nginx over plain http and over
// https. Side by side, in turns:
//
//  - the launcher, `Varnel.exe --quiet --no-start --root R --base URL` into
//    a new root each turn. Varnel.exe trusts only its built-in roots, so
//    over https the same program is run with the test site's authority as
//    its one trust anchor (bench/test_authority_tls.cpp);
//  - `curl -Z --parallel-max 8` fetching the same objects into files over
//    the same line (kept-alive connections, eight transfers at a time);
//  - the floor: the objects' bytes at the line's rate plus three round
//    trips (a connection, the manifest, the first object).
//
// Usage: line_bench [--turns N] [--budget S] [--connections N] [folder]
//   --turns N        at most N turns of each pair (default 3, or
//                    VARNEL_BENCH_TURNS); the best of each side counts
//   --budget S       no further turn once a scheme's turns took S seconds
//                    together (default 90), for a launcher that is slow
//   --connections N  sets VARNEL_CONNECTIONS for the launcher (without it,
//                    the environment's or the launcher's default)
//   folder           where the website and the roots go (default: the
//                    temporary folder; about 300 MB; removed at the end)
// Needs nginx, curl, openssl and python3.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "update/manifest.h"

namespace {

using namespace bench;
using nlohmann::json;
using vn_update::FileEntry;
using vn_update::Manifest;

constexpr double kDelay = 0.025;  // one way
constexpr double kRoundTrip = 2 * kDelay;
constexpr double kRate = 12'500'000;  // bytes per second: 100 Mbit/s
constexpr int kCurlParallel = 8;

// The build's files and their sizes: spread evenly between the bounds of
// each group, in an order that mixes them.
std::vector<std::pair<std::string, std::uint64_t>> build_sizes() {
  constexpr std::uint64_t KiB = 1024;
  std::vector<std::pair<std::string, std::uint64_t>> sizes;
  sizes.emplace_back("Game.exe", 1024 * KiB);
  sizes.emplace_back("data/world.pak", 32 * 1024 * KiB);
  for (std::uint64_t i = 0; i < 40; ++i) {
    sizes.emplace_back("data/levels/level" + std::to_string(i) + ".dat",
                       256 * KiB + (2048 - 256) * KiB * ((i * 17) % 40) / 39);
  }
  for (std::uint64_t i = 0; i < 400; ++i) {
    sizes.emplace_back("data/assets/" + std::to_string(i / 40) + "/asset" + std::to_string(i) + ".dat",
                       4 * KiB + 60 * KiB * ((i * 37) % 400) / 399);
  }
  return sizes;
}

// The test site's manager, started for this run and stopped at its end
// (also when the benchmark dies); what is started over its control
// connection stops when that closes.
class Manager {
 public:
  explicit Manager(const fs::path& folder) {
    folder_ = folder;
    std::atexit([] { stop(); });
    run("python3 " + quoted(VARNEL_TESTSITE_SCRIPT) + " start --dir " + quoted(folder_));
    std::ifstream file(folder_ / "manager.port");
    int port = 0;
    if (!(file >> port) || port <= 0) die("the test site manager wrote no port");
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      die("could not reach the test site manager on port " + std::to_string(port));
    }
  }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  json ask(const json& request) {
    const std::string line = request.dump() + "\n";
    for (std::size_t sent = 0; sent < line.size();) {
      const ssize_t n = write(fd_, line.data() + sent, line.size() - sent);
      if (n <= 0) die("the test site manager went away");
      sent += static_cast<std::size_t>(n);
    }
    std::size_t end;
    while ((end = pending_.find('\n')) == std::string::npos) {
      char buffer[65536];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) die("the test site manager went away");
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    json answer = json::parse(pending_.substr(0, end), nullptr, false);
    pending_.erase(0, end + 1);
    if (answer.is_discarded() || !answer.value("ok", false)) {
      die("the test site refused " + request.dump() + ": " +
          (answer.is_discarded() ? std::string("no answer") : answer.value("error", "")));
    }
    return answer;
  }

  // Ends the manager and everything it runs.
  static void stop() {
    if (folder_.empty()) return;
    (void)std::system(("python3 " + quoted(VARNEL_TESTSITE_SCRIPT) + " stop --dir " + quoted(folder_)).c_str());
    folder_.clear();
  }

 private:
  static inline fs::path folder_;
  int fd_ = -1;
  std::string pending_;
};

struct Scheme {
  std::string name;       // "http" or "https"
  std::string base;       // the website through the line
  fs::path launcher;      // the program that installs
  std::string curl_tls;   // curl's extra arguments
};

struct Best {
  double launcher = 1e30;
  double curl = 1e30;
  int turns = 0;
};

Best turns_over(const Scheme& scheme, const fs::path& folder, const Manifest& manifest, int max_turns,
                double budget) {
  const fs::path root = folder / "root";
  const fs::path objects = folder / "curl";
  std::string config;
  for (const FileEntry& file : manifest.files) {
    config += "url = \"" + scheme.base + "game/objects/" + file.sha256 + ".bin\"\noutput = \"" +
              (objects / (file.sha256 + ".bin")).string() + "\"\n";
  }
  const fs::path config_file = folder / (scheme.name + "-curl.conf");
  write_text(config_file, config);
  std::vector<std::string> curl{"/usr/bin/curl", "--no-progress-meter", "-f", "-Z", "--parallel-max",
                                std::to_string(kCurlParallel), "-K", config_file.string()};
  if (!scheme.curl_tls.empty()) curl.insert(curl.end() - 2, {"--cacert", scheme.curl_tls});
  const std::vector<std::string> launcher{scheme.launcher.string(), "--quiet", "--no-start", "--root",
                                          root.string(), "--base", scheme.base};
  Best best;
  double spent = 0;
  while (best.turns < max_turns && (best.turns == 0 || spent < budget)) {
    fs::remove_all(root);
    fs::remove_all(objects);
    fs::create_directories(objects);
    run("sync");
    const ChildRun installed = run_child(launcher);
    if (installed.exit_code != 0) {
      die(scheme.name + ": the launcher ended with " + std::to_string(installed.exit_code) + "; see " +
          (root / "logs" / "launcher.log").string());
    }
    const ChildRun fetched = run_child(curl);
    if (fetched.exit_code != 0) die(scheme.name + ": curl ended with " + std::to_string(fetched.exit_code));
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(objects)) ++count;
    if (count != manifest.files.size()) die(scheme.name + ": curl fetched " + std::to_string(count) + " objects");
    ++best.turns;
    spent += installed.seconds + fetched.seconds;
    best.launcher = std::min(best.launcher, installed.seconds);
    best.curl = std::min(best.curl, fetched.seconds);
    std::printf("  %s turn %d: launcher %.2f s, curl %.2f s\n", scheme.name.c_str(), best.turns,
                installed.seconds, fetched.seconds);
  }
  fs::remove_all(root);
  fs::remove_all(objects);
  return best;
}

int positive(const char* text, const char* what) {
  const int value = std::atoi(text);
  if (value <= 0) die(std::string(what) + " must be a positive number, not " + text);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  int max_turns = 3;
  double budget = 90;
  if (const char* turns = std::getenv("VARNEL_BENCH_TURNS")) max_turns = positive(turns, "VARNEL_BENCH_TURNS");
  fs::path base_folder = fs::temp_directory_path();
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (argument == "--turns" && has_value) {
      max_turns = positive(argv[++i], "--turns");
    } else if (argument == "--budget" && has_value) {
      budget = positive(argv[++i], "--budget");
    } else if (argument == "--connections" && has_value) {
      setenv("VARNEL_CONNECTIONS", argv[++i], 1);
    } else if (!argument.starts_with("-")) {
      base_folder = argument;
    } else {
      die("usage: line_bench [--turns N] [--budget S] [--connections N] [folder]");
    }
  }
  const fs::path folder = fs::absolute(base_folder / ("line_bench-" + std::to_string(getpid())));
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      Manager::stop();
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } cleanup{folder};
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
  const char* connections = std::getenv("VARNEL_CONNECTIONS");
  std::printf("%u cores; load average at the start %s; VARNEL_CONNECTIONS %s\n",
              std::thread::hardware_concurrency(), load_average().c_str(),
              connections ? connections : "not set (the launcher's default)");

  // The build on the website.
  const fs::path site = folder / "site";
  std::vector<FileEntry> files;
  std::uint64_t seed = 0;
  std::uint64_t total = 0;
  std::uint64_t packed = 0;
  const double publish_time = time_of([&] {
    for (const auto& [path, size] : build_sizes()) {
      files.push_back(publish(
          path, size, ++seed, [&](const std::string& sha) { return site / "game" / "objects" / (sha + ".bin"); },
          Content::Noise));
      total += size;
      packed += files.back().packed;
    }
  });
  const Manifest manifest = manifest_of("1.0", files);
  write_text(site / "game" / "manifest.json", vn_update::write_manifest(manifest));
  const double floor = static_cast<double>(packed) / kRate + 3 * kRoundTrip;
  std::printf("build: %zu files, %.1f MiB, %.1f MB in objects (made in %.1f s); line: %.0f ms round trip, "
              "%.0f Mbit/s; floor %.2f s\n",
              manifest.files.size(), total / 1048576.0, packed / 1e6, publish_time, kRoundTrip * 1000,
              kRate * 8 / 1e6, floor);

  // nginx over http and https, a line in front of each.
  Manager manager(folder / "testsite");
  const auto line_to = [&](bool tls) {
    const json nginx = manager.ask({{"op", "nginx"}, {"root", site.string()}, {"tls", tls}});
    const json line = manager.ask({{"op", "line"},
                                   {"target_port", nginx.at("port")},
                                   {"delay_ms", kDelay * 1000},
                                   {"rate_bytes_per_s", kRate}});
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(line.at("port").get<int>()) + "/";
  };
  const std::string der_hex = manager.ask({{"op", "ca"}}).at("der").get<std::string>();
  std::string der;
  for (std::size_t i = 0; i + 1 < der_hex.size(); i += 2) {
    der += static_cast<char>(std::stoi(der_hex.substr(i, 2), nullptr, 16));
  }
  write_text(folder / "ca.der", der);
  run("openssl x509 -inform DER -in " + quoted(folder / "ca.der") + " -out " + quoted(folder / "ca.pem"));
  setenv("VARNEL_BENCH_TRUST_ANCHOR", (folder / "ca.der").c_str(), 1);

  const Scheme schemes[] = {
      {"http", line_to(false), VARNEL_LAUNCHER_EXE, ""},
      {"https", line_to(true), VARNEL_TEST_AUTHORITY_LAUNCHER, (folder / "ca.pem").string()},
  };
  std::vector<std::pair<std::string, Best>> results;
  for (const Scheme& scheme : schemes) {
    results.emplace_back(scheme.name, turns_over(scheme, folder, manifest, max_turns, budget));
  }
  for (const auto& [name, best] : results) {
    std::printf("%-5s fresh install over the line: launcher %.2f s, curl -Z --parallel-max %d %.2f s, floor %.2f s; "
                "launcher/floor %.2f, launcher/curl %.2f (best of %d)\n",
                name.c_str(), best.launcher, kCurlParallel, best.curl, floor, best.launcher / floor,
                best.launcher / best.curl, best.turns);
  }
  std::printf("load average at the end %s\n", load_average().c_str());
  return 0;
}
