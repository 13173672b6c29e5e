/*
 * Writes bytes to the disk, either streamed out of an object or from one buffer, and turns system
 * errors into messages that name the path. The streaming writer holds back a failure to make the
 * folder or to open or write the target until the unpacker has given its verdict, because a bad
 * object is reported ahead of a disk error. Both writers truncate an existing target and close the
 * file themselves when they succeed.
 */
#include "update/unpack_file.h"

#include <span>

#include "sys/file.h"
#include "update/stage_paths.h"

namespace vn_update {

using stage_paths::shown;

std::expected<void, Error> make_parent(const fs::path& target) {
  const fs::path parent = target.parent_path();
  if (auto made = vn_sys::create_folders(parent); !made) {
    return std::unexpected(Error("could not make " + shown(parent) + ": " + made.error().text()));
  }
  return {};
}

Error could_not_write(const fs::path& target, const vn_sys::SysError& error) {
  return Error("could not write " + shown(target) + ": " + error.text());
}

std::expected<std::optional<UnpackFault>, Error> unpack_to_file(Unpacker& unpacker, const FileEntry& entry,
                                                                const fs::path& object, const fs::path& target,
                                                                bool flush) {
  auto made = make_parent(target);
  std::optional<vn_sys::File> file;
  std::optional<vn_sys::SysError> write_error;
  if (made) {
    auto opened = vn_sys::File::open(target, vn_sys::Access::Write, vn_sys::Disposition::CreateAlways,
                                     vn_sys::ShareRead);
    if (opened) {
      file = std::move(*opened);
    } else {
      write_error = opened.error();
    }
  }
  const auto unpacked = unpacker.unpack_object(entry, object, [&](std::span<const std::uint8_t> piece) {
    // False stops the pieces but not the checking, so a target that never opened still leads to a
    // full verdict on the object.
    if (!file) return false;
    if (auto written = file->write_all(piece.data(), piece.size()); !written) {
      write_error = written.error();
      return false;
    }
    return true;
  });
  // The order ranks the failures: object, then folder, then file. A fault can come after pieces
  // were written, so the target may then hold content that does not count.
  if (!unpacked) return unpacked.error();
  if (!made) return std::unexpected(made.error());
  // No write error here means the file is open, since a failed open has set one. Without `flush`
  // the empty result counts as success.
  if (!write_error) {
    if (auto flushed = flush ? file->flush_to_disk() : vn_sys::Result<void>{}; flushed) {
      file->close();
      return std::nullopt;
    } else {
      write_error = flushed.error();
    }
  }
  return std::unexpected(could_not_write(target, *write_error));
}

std::expected<void, Error> write_whole(const fs::path& target, const void* data, std::size_t size) {
  // The steps share one result, so that opening, writing and flushing are worded in a single
  // place.
  const auto step = [&]() -> vn_sys::Result<void> {
    auto file = vn_sys::File::open(target, vn_sys::Access::Write,
                                   vn_sys::Disposition::CreateAlways, vn_sys::ShareRead);
    if (!file) return std::unexpected(file.error());
    if (auto written = file->write_all(data, size); !written) return written;
    if (auto flushed = file->flush_to_disk(); !flushed) return flushed;
    file->close();
    return {};
  };
  if (auto done = step(); !done) return std::unexpected(could_not_write(target, done.error()));
  return {};
}

}  // namespace vn_update
