/*
 * Packs content into zlib streams and proves existing ones. pack_file and pack_bytes share
 * deflate_piece, which runs the deflate loop, counts the output and writes it if there is a file;
 * both flush that file before they report success. packed_size_if_whole goes the other way,
 * inflating an object while hashing it. Content moves through fixed 64 KiB buffers, so memory use
 * does not grow with the size of a file.
 */
#include "pack.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "sys/file.h"
#include "sys/sha256.h"

namespace publish {
namespace {

using vn_update::Error;

constexpr std::size_t k_piece = 64 * 1024;

Error file_error(const std::string& what, const fs::path& path, const vn_sys::SysError& error) {
  return Error(what + " " + vn_sys::path_text(path) + ": " + error.text());
}

// A z_stream for packing that ends itself.
class Deflater {
 public:
  // Only a stream that was started may be ended, so the result is kept for the destructor; callers
  // must ask ok() before using the stream.
  Deflater() { ok_ = deflateInit(&stream_, k_pack_level) == Z_OK; }
  ~Deflater() {
    if (ok_) deflateEnd(&stream_);
  }
  // zlib's internal state belongs to one z_stream at one address, so a copy would be unusable and
  // would end the same state twice.
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// A z_stream for unpacking that ends itself.
class Inflater {
 public:
  Inflater() { ok_ = inflateInit(&stream_) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  z_stream& stream() { return stream_; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

// Reads the next piece; interrupted reads are repeated by File::read.
std::expected<std::size_t, Error> read_piece(vn_sys::File& file, const fs::path& path,
                                             std::vector<std::uint8_t>& buffer) {
  // A result of 0 means the end of the file; callers rely on it to finish or to see that a stream
  // is cut short.
  auto got = file.read(buffer.data(), buffer.size());
  if (!got) return std::unexpected(file_error("could not read", path, got.error()));
  return *got;
}

// Deflates `input`, the stream's last piece when `end`, and writes what
// comes out to `out` (when there is one), counting it into `packed`.
std::expected<void, Error> deflate_piece(z_stream& z, std::span<const std::uint8_t> input, bool end,
                                         std::vector<std::uint8_t>& output, vn_sys::File* out,
                                         const fs::path& object, std::uint64_t& packed) {
  // zlib declares next_in without const, but deflate only reads from it. The cast to uInt below
  // needs input that fits 32 bits: pieces are 64 KiB, and pack_bytes checks its size first.
  z.next_in = const_cast<Bytef*>(input.data());
  z.avail_in = static_cast<uInt>(input.size());
  // Deflate until it has taken the whole piece (and, at the end, written
  // the whole stream): a full output buffer means it may have more.
  int status = Z_OK;
  do {
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    status = deflate(&z, end ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR is let through on purpose: it only says that a call could make no progress,
    // which can happen when the call before filled the buffer exactly.
    if (status == Z_STREAM_ERROR) return std::unexpected(Error("zlib could not pack"));
    const std::size_t made = output.size() - z.avail_out;
    if (out != nullptr) {
      if (auto written = out->write_all(output.data(), made); !written) {
        return std::unexpected(file_error("could not write", object, written.error()));
      }
    }
    // Counted whether or not there is a file, which is how measuring gives the same size as
    // writing.
    packed += made;
  } while (z.avail_out == 0);
  if (end && status != Z_STREAM_END) return std::unexpected(Error("zlib could not end the stream"));
  return {};
}

// The object's file, created or truncated; none for an empty path.
std::expected<std::optional<vn_sys::File>, Error> create_object(const fs::path& object) {
  // No file is a valid result here, not an error: the caller gets an empty optional and passes a
  // null pointer to deflate_piece.
  if (object.empty()) return std::nullopt;
  auto opened = vn_sys::File::open(object, vn_sys::Access::Write, vn_sys::Disposition::CreateAlways,
                                   vn_sys::ShareRead);
  if (!opened) return std::unexpected(file_error("could not create", object, opened.error()));
  return std::move(*opened);
}

// Runs after the last write and before the caller renames the file, so a final name is not given
// to content the disk has yet to receive.
std::expected<void, Error> flush_object(std::optional<vn_sys::File>& out, const fs::path& object) {
  if (!out) return {};
  if (auto flushed = out->flush_to_disk(); !flushed) {
    return std::unexpected(file_error("could not write", object, flushed.error()));
  }
  return {};
}

}  // namespace

std::expected<Packed, Error> pack_file(const fs::path& source, const fs::path& object) {
  auto in = vn_sys::File::open(source, vn_sys::Access::Read, vn_sys::Disposition::OpenExisting,
                               vn_sys::ShareAll);
  if (!in) return std::unexpected(file_error("could not open", source, in.error()));
  auto out = create_object(object);
  if (!out) return std::unexpected(std::move(out.error()));

  Deflater deflater;
  if (!deflater.ok()) return std::unexpected(Error("zlib could not start packing"));
  std::vector<std::uint8_t> input(k_piece, 0);
  std::vector<std::uint8_t> output(k_piece, 0);
  vn_sys::Sha256 digest;
  Packed result;

  // The read that returns 0 bytes is still passed on, as the empty last piece with Z_FINISH;
  // without it the stream would never be closed. With full reads, 200000 bytes go in as three
  // pieces of 65536 and one of 3392, then the empty one. An empty source goes straight to that
  // last step and still yields a valid stream.
  for (bool end = false; !end;) {
    auto got = read_piece(*in, source, input);
    if (!got) return std::unexpected(std::move(got.error()));
    end = *got == 0;
    const std::span<const std::uint8_t> piece(input.data(), *got);
    // Hashed from the same buffer that is deflated, so the digest describes what is in the object
    // even if the source changes during the read.
    digest.update(piece);
    result.source.size += *got;
    if (auto packed = deflate_piece(deflater.stream(), piece, end, output, out->has_value() ? &**out : nullptr,
                                    object, result.packed);
        !packed) {
      return std::unexpected(std::move(packed.error()));
    }
  }
  if (auto flushed = flush_object(*out, object); !flushed) return std::unexpected(std::move(flushed.error()));
  result.source.sha256 = vn_update::to_hex(digest.finish());
  return result;
}

std::expected<std::uint64_t, Error> pack_bytes(std::span<const std::uint8_t> bytes, const fs::path& object) {
  auto out = create_object(object);
  if (!out) return std::unexpected(std::move(out.error()));
  Deflater deflater;
  if (!deflater.ok()) return std::unexpected(Error("zlib could not start packing"));
  std::vector<std::uint8_t> output(k_piece, 0);
  std::uint64_t packed = 0;
  // zlib counts its input in 32 bits; chunks and chunk lists are far below.
  if (bytes.size() > std::numeric_limits<uInt>::max()) {
    return std::unexpected(Error(std::to_string(bytes.size()) + " bytes are too many to pack at once"));
  }
  // All input is in memory, so a single call with end set takes it and closes the stream.
  if (auto done = deflate_piece(deflater.stream(), bytes, true, output, out->has_value() ? &**out : nullptr,
                                object, packed);
      !done) {
    return std::unexpected(std::move(done.error()));
  }
  if (auto flushed = flush_object(*out, object); !flushed) return std::unexpected(std::move(flushed.error()));
  return packed;
}

std::expected<std::optional<std::uint64_t>, Error> packed_size_if_whole(const fs::path& object,
                                                                        std::uint64_t bytes,
                                                                        const std::string& sha256) {
  auto in = vn_sys::File::open(object, vn_sys::Access::Read, vn_sys::Disposition::OpenExisting,
                               vn_sys::ShareAll);
  if (!in) return std::unexpected(file_error("could not open", object, in.error()));
  Inflater inflater;
  if (!inflater.ok()) return std::unexpected(Error("zlib could not start unpacking"));
  z_stream& z = inflater.stream();
  std::vector<std::uint8_t> input(k_piece, 0);
  std::vector<std::uint8_t> output(k_piece, 0);
  vn_sys::Sha256 digest;
  std::uint64_t packed = 0;
  std::uint64_t unpacked = 0;
  int status = Z_OK;

  // The outer loop feeds pieces of the file, the inner one drains the output they give. Damaged
  // content returns nullopt, which lets the caller make the object again; an Error is kept for
  // files that cannot be read and for zlib failing to start.
  while (status != Z_STREAM_END) {
    auto got = read_piece(*in, object, input);
    if (!got) return std::unexpected(std::move(got.error()));
    if (*got == 0) return std::nullopt;  // the stream is cut short
    packed += *got;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(*got);
    do {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      status = inflate(&z, Z_NO_FLUSH);
      // Reached when the last call used up the input and exactly filled the output: the loop asks
      // once more and there is nothing left. The status is not Z_STREAM_END, so the outer loop
      // reads on.
      if (status == Z_BUF_ERROR) break;  // nothing more to do without more input
      if (status != Z_OK && status != Z_STREAM_END) return std::nullopt;
      const std::size_t made = output.size() - z.avail_out;
      unpacked += made;
      // Checked after each buffer, so a small object that unpacks to something huge is given up at
      // most 64 KiB past the expected size.
      if (unpacked > bytes) return std::nullopt;
      digest.update(std::span(output.data(), made));
    } while (status != Z_STREAM_END && (z.avail_in > 0 || z.avail_out == 0));
    // Bytes after the stream's end are no part of an object.
    if (status == Z_STREAM_END && z.avail_in > 0) return std::nullopt;
  }
  // The stream may end exactly where a piece ended, with more of the file still unread; one
  // further read must find nothing.
  auto rest = read_piece(*in, object, input);
  if (!rest) return std::unexpected(std::move(rest.error()));
  if (*rest != 0) return std::nullopt;
  // Too much output was caught in the loop; this catches too little, and content of the right
  // length that is not the one named by the hash.
  if (unpacked != bytes || vn_update::to_hex(digest.finish()) != sha256) return std::nullopt;
  return packed;
}

}  // namespace publish
