/*
 * Brings a ".part" file to its known size over HTTP. Each round of the loop in download_to_file
 * measures the file, asks for what is missing and chooses by the answer's status; a 200 or a
 * fitting 206 goes to write_body, which copies the body to disk piece by piece and counts it
 * against the expected size. A 416 removes the file and goes round once more. The rounds share one
 * buffer, one deadline and one progress report, and the state carried from try to try is the file
 * itself.
 */
#include "update/http/download.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sys/file.h"
#include "update/debug_text.h"
#include "update/http/body.h"
#include "update/http/exchange.h"
#include "update/http/remove_quietly.h"
#include "update/http/request_start.h"
#include "update/log.h"

namespace vn_update {
namespace {

namespace fs = std::filesystem;
using std::to_string;

// The body goes from the socket straight into this buffer and from there to
// the file: a read this large skips the connection's own buffer.
constexpr std::size_t k_buffer_size = 65536;
// Reads may return less than this, so reports follow the growth of the file and not the number of
// reads.
constexpr std::uint64_t k_progress_step = 65536;

// The caller's progress callback, called often enough to move a progress
// bar and seldom enough to cost nothing.
class ProgressReport {
 public:
  ProgressReport(ProgressFn fn, void* context) : fn_(fn), context_(context) {}

  // Reports whatever the count is, even one that went back, and makes it the base for the next
  // step.
  void now(std::uint64_t count) {
    last_ = count;
    if (fn_ != nullptr) fn_(context_, count);
  }
  // `count` must not be below the last report, or the unsigned difference wraps. After now(100)
  // the next report is due at 65636.
  void after_growth(std::uint64_t count) {
    if (count - last_ >= k_progress_step) now(count);
  }

 private:
  ProgressFn fn_;
  void* context_;
  std::uint64_t last_ = 0;
};

// What one call works with, for every try it makes.
struct Download {
  // Borrows the caller's arguments and download_to_file's locals, so it must not outlive that
  // call.
  const fs::path& part;
  std::uint64_t expected;
  std::span<std::uint8_t> buffer;
  ProgressReport& progress;
  const std::atomic<bool>& cancel;
  KeptConnection* kept;
  bool flush;
};

HttpError not_written(const fs::path& part, const vn_sys::SysError& error) {
  return HttpError::local_file(vn_sys::path_text(part) + " could not be written: " + error.text());
}

struct PartState {
  std::uint64_t had = 0;
  bool complete = false;
};

// What the ".part" file holds so far. Anything there other than a plain
// file is removed: appending would write through a link into another file.
std::expected<PartState, HttpError> look_at_part(const Download& d) {
  const auto info = vn_sys::file_info(d.part);
  if (!info) {
    // Only a missing file counts as empty. Taking another failure for 0 bytes would let the
    // download overwrite what is there.
    if (info.error().is_not_found()) return PartState{};
    return std::unexpected(
        HttpError::local_file(vn_sys::path_text(d.part) + " could not be read: " + info.error().text()));
  }
  if (info->kind != vn_sys::EntryKind::File) {
    // No result comes back from the removal. If a folder stays in the way, opening the file in
    // write_body reports it.
    remove_quietly(d.part);
    return PartState{};
  }
  if (info->size > d.expected) {
    log::warn(vn_sys::path_text(d.part) + " is longer than its file: started again");
    remove_quietly(d.part);
    return PartState{};
  }
  // Complete goes by size alone; the content is not looked at.
  return PartState{info->size, info->size == d.expected};
}

// Writes the body into the ".part" file from byte `start` (0, or the bytes
// already had) on.
std::expected<void, HttpError> write_body(const Download& d, Response& response, std::uint64_t start) {
  const auto framing = body_framing(response.headers);
  if (!framing) return std::unexpected(framing.error());
  // Cannot wrap: `start` is 0 or the size of a part that is shorter than the expected size.
  const std::uint64_t rest = d.expected - start;
  // A stated length is checked before the file is opened: with 1000 of 5000 bytes had, it must be
  // 4000. Chunked bodies and those that run until the close are checked by counting below.
  if (framing->kind == BodyFraming::Kind::Length && framing->length != rest) {
    remove_quietly(d.part);
    return std::unexpected(HttpError::invalid("the server's file is not the size the manifest says (" +
                                              to_string(framing->length) + " bytes from byte " +
                                              to_string(start) + ", not " + to_string(rest) + ")"));
  }
  // From 0 on, old content is dropped. Going on requires an existing file, so a part that vanished
  // is an error and not a new file that begins in the middle.
  auto file = start == 0 ? vn_sys::File::open(d.part, vn_sys::Access::Write,
                                              vn_sys::Disposition::CreateAlways, vn_sys::ShareRead)
                         : vn_sys::File::open(d.part, vn_sys::Access::Append,
                                              vn_sys::Disposition::OpenExisting, vn_sys::ShareRead);
  if (!file) return std::unexpected(not_written(d.part, file.error()));
  BodyReader reader(*framing);
  std::uint64_t count = start;
  for (;;) {
    if (d.cancel.load()) {
      // The last report then equals what the file holds, which the next try takes up.
      d.progress.now(count);
      return std::unexpected(HttpError::cancelled());
    }
    const auto piece = read_body(reader, response.connection, d.buffer, d.cancel);
    if (!piece) {
      d.progress.now(count);
      return std::unexpected(piece.error());
    }
    if (*piece == 0) break;
    // Compared by subtraction, which cannot wrap because `count` stays within `expected`. The
    // piece is refused before any of it is written.
    if (*piece > d.expected - count) {
      // Closed first, because Windows does not remove a file that is open without delete sharing.
      file->close();
      remove_quietly(d.part);
      return std::unexpected(HttpError::invalid("the server's file is longer than the manifest says"));
    }
    const auto written = file->write_all(d.buffer.data(), *piece);
    if (!written) return std::unexpected(not_written(d.part, written.error()));
    count += *piece;
    d.progress.after_growth(count);
  }
  // Comes before the check for a short body, so a part left for the next try is flushed too.
  if (d.flush) {
    if (const auto flushed = file->flush_to_disk(); !flushed) return std::unexpected(not_written(d.part, flushed.error()));
  }
  d.progress.now(count);
  if (count < d.expected) {
    return std::unexpected(HttpError::line_cut("the download stopped at " + to_string(count) + " of " +
                                               to_string(d.expected) + " bytes"));
  }
  // A body that ends where the server closes leaves nothing to keep.
  if (d.kept != nullptr && response.keeps_connection && framing->kind != BodyFraming::Kind::UntilClose) {
    // The body has been read to its end here, so no rest of it waits in front of the next answer.
    d.kept->keep(response.address, std::move(response.connection));
  }
  return {};
}

}  // namespace

std::expected<void, HttpError> download_to_file(std::string_view address, const fs::path& part_path,
                                                std::uint64_t expected_size, ProgressFn progress,
                                                void* progress_context, const std::atomic<bool>& cancel,
                                                const FetchOptions& options, KeptConnection* kept, bool flush) {
  const auto parsed = address_to_fetch(address);
  if (!parsed) return std::unexpected(parsed.error());
  // Set once for all rounds: starting again after a 416 gets no fresh time.
  const Deadline deadline = deadline_for(options);
  ProgressReport report(progress, progress_context);
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(k_buffer_size);
  const Download d{part_path, expected_size, std::span(buffer.get(), k_buffer_size), report, cancel, kept, flush};

  bool started_again_after_416 = false;
  for (;;) {
    const auto part = look_at_part(d);
    if (!part) return std::unexpected(part.error());
    const std::uint64_t had = part->had;
    report.now(had);
    if (part->complete) return {};
    std::vector<ExtraHeader> headers;
    // With nothing had, no Range is sent, and a 206 is then refused below.
    if (had > 0) headers.push_back({"Range", "bytes=" + to_string(had) + "-"});
    auto response = exchange(*parsed, headers, options, deadline, cancel, kept);
    if (!response) return std::unexpected(std::move(response.error()));
    const std::string answered = address_text(response->address);
    switch (response->status) {
      case 416:
        // A ".part" that is all there is succeeded above without asking, so
        // a 416 never means the file is complete.
        if (started_again_after_416) return std::unexpected(HttpError::status(416));
        log::warn(std::string(address_for_log(answered)) + " has nothing after byte " + to_string(had) +
                  ": started again");
        remove_quietly(part_path);
        started_again_after_416 = true;
        continue;
      case 200:
        if (had > 0) {
          log::info(std::string(address_for_log(answered)) +
                    " does not go on where a download stopped: from 0");
          // Also moves the base of the progress steps back to 0; otherwise counts below `had`
          // would wrap in after_growth.
          report.now(0);
        }
        return write_body(d, *response, 0);
      case 206: {
        if (had == 0) {
          return std::unexpected(HttpError::invalid(answered + " sent a part of the file it was not asked for"));
        }
        // With 1000 of 5000 bytes had this is "bytes 1000-4999/5000". The texts must be equal, so
        // an unknown total or a missing header is refused as well.
        const std::string wanted =
            "bytes " + to_string(had) + "-" + to_string(expected_size - 1) + "/" + to_string(expected_size);
        const std::string* range = first_header(response->headers, "content-range");
        const std::string sent = range != nullptr ? *range : std::string();
        if (sent != wanted) {
          remove_quietly(part_path);
          return std::unexpected(HttpError::invalid(answered + " sent \"" + sent + "\" for \"" + wanted + "\""));
        }
        return write_body(d, *response, had);
      }
      case 404: return std::unexpected(HttpError::not_found());
      default: {
        // Handed on inside the error; nothing here waits or tries again, and the part stays.
        const std::string* retry_after = first_header(response->headers, "retry-after");
        return std::unexpected(HttpError::status(response->status, retry_after ? *retry_after : std::string()));
      }
    }
  }
}

}  // namespace vn_update
