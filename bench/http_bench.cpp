// How fast the HTTP client brings a large file from a web server to the
// disk, beside curl doing the same work in the same run:
//
//  - one 512 MiB file from nginx on 127.0.0.1 (plain http), read through
//    `exchange` and `read_body` into a file through one 64 KiB buffer,
//    beside `curl -s -o` of the same file;
//  - the peak memory of the process before and after: the client holds one
//    64 KiB input buffer per connection and the caller's buffer.
//
// The two sides are timed in turns, best of several runs, so that other
// work on the machine weighs on both alike.
//
// Usage: http_bench [folder]   (default: the temporary folder; about 1.1 GB
// of free space is needed there; everything is removed at the end). Needs
// nginx and curl.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sys/file.h"
#include "update/http/address.h"
#include "update/http/body.h"
#include "update/http/exchange.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vn_update;
using bench::die;
using bench::Nginx;
using bench::run;

constexpr std::uint64_t kSize = 512ull * 1024 * 1024;
constexpr std::size_t kBuffer = 64 * 1024;
constexpr int kRuns = 3;

// The peak resident memory of this process so far, in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

void make_file(const fs::path& path) {
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t done = 0; done < kSize; done += block.size()) {
    block[0] = static_cast<char>(done >> 20);  // no two blocks alike
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  if (!out) die("could not write " + path.string());
}

double fetch_with_client(const std::string& url, const fs::path& target) {
  const auto address = parse_address(url);
  if (!address) die(address.error());
  const std::atomic<bool> cancel{false};
  std::vector<std::uint8_t> buffer(kBuffer);
  const auto start = Clock::now();
  auto response = exchange(*address, {}, FetchOptions{}, std::nullopt, cancel);
  if (!response) die("exchange: " + response.error().text());
  if (response->status != 200) die("the server answered " + std::to_string(response->status));
  const auto framing = body_framing(response->headers);
  if (!framing) die(framing.error().text());
  auto file = vn_sys::File::open(target, vn_sys::Access::Write, vn_sys::Disposition::CreateAlways, 0);
  if (!file) die(file.error().text());
  BodyReader reader(*framing);
  std::uint64_t total = 0;
  for (;;) {
    const auto count = read_body(reader, response->connection, buffer, cancel);
    if (!count) die(count.error().text());
    if (*count == 0) break;
    if (auto written = file->write_all(buffer.data(), *count); !written) die(written.error().text());
    total += *count;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (total != kSize) die("the client got " + std::to_string(total) + " bytes");
  return seconds;
}

double fetch_with_curl(const std::string& url, const fs::path& target) {
  const auto start = Clock::now();
  run("curl -s -f -o " + target.string() + " " + url);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (fs::file_size(target) != kSize) die("curl got a file of another size");
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  const fs::path folder = base / ("http_bench-" + std::to_string(getpid()));
  fs::create_directories(folder / "site");
  make_file(folder / "site/big.bin");
  const int port = 20000 + getpid() % 20000;
  double best_client = 1e9, best_curl = 1e9;
  long before = 0, after = 0;
  {
    Nginx nginx(folder, folder / "site", port);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
    before = peak_kib();
    for (int run = 0; run < kRuns; ++run) {
      best_client = std::min(best_client, fetch_with_client(url, folder / "client.bin"));
      fs::remove(folder / "client.bin");
      best_curl = std::min(best_curl, fetch_with_curl(url, folder / "curl.bin"));
      fs::remove(folder / "curl.bin");
    }
    after = peak_kib();
  }
  fs::remove_all(folder);
  const double mb = static_cast<double>(kSize) / 1e6;
  std::printf("512 MiB from nginx to a file: client %.0f MB/s, curl -o %.0f MB/s, ratio %.2f (target at least 0.9)\n",
              mb / best_client, mb / best_curl, best_curl / best_client);
  std::printf("peak memory: %ld KiB before fetching, %ld KiB after (+%ld KiB)\n", before, after,
              after - before);
}
