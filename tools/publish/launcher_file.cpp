/*
 * Reads a launcher program into memory and derives its manifest entry from those bytes.
 * read_launcher checks the name, the kind and the size before it reads; the version, the maker's
 * key, the size and the hash then all come from the one copy in memory, so they describe the same
 * content that is later published.
 */
#include "launcher_file.h"

#include <vector>

#include "sys/file.h"
#include "sys/os_string.h"
#include "sys/sha256.h"
#include "update/hash.h"
#include "update/version_marker.h"

namespace publish {
namespace {

using vn_update::Error;

constexpr std::size_t k_piece = 64 * 1024;

}  // namespace

std::string built_in_maker_key(std::string_view bytes) {
  constexpr std::string_view k_pem_start = "-----BEGIN PUBLIC KEY-----";
  // The search resumes one byte after the last hit, so a marker that was passed over cannot hide a
  // later one.
  for (std::size_t at = bytes.find(k_maker_key_marker); at != std::string_view::npos;
       at = bytes.find(k_maker_key_marker, at + 1)) {
    const std::string_view rest = bytes.substr(at + k_maker_key_marker.size());
    // Other occurrences (this text itself, in a program that reads keys)
    // are passed over: only a PEM key up to a zero byte counts.
    if (!rest.starts_with(k_pem_start)) continue;
    const std::size_t end = rest.find('\0');
    // Without a zero byte there is no telling where the key ends, so the rest of the program is
    // not taken for a key.
    if (end == std::string_view::npos) continue;
    return std::string(rest.substr(0, end));
  }
  return {};
}

std::expected<LauncherFile, Error> read_launcher(const fs::path& path) {
  const std::string shown = vn_sys::path_text(path);
  // Converted first because the manifest entry holds the name as UTF-8; a name that cannot be
  // converted is refused before the file is opened.
  auto name = vn_sys::to_utf8(path.filename().native());
  if (!name) {
    return std::unexpected(Error("the launcher's file name " + shown + " is not valid Unicode"));
  }

  auto file = vn_sys::File::open(path, vn_sys::Access::Read, vn_sys::Disposition::OpenExisting,
                                 vn_sys::ShareRead);
  if (!file) return std::unexpected(Error("could not open " + shown + ": " + file.error().text()));
  auto info = file->info();
  if (!info) return std::unexpected(Error("could not read " + shown + ": " + info.error().text()));
  if (info->kind != vn_sys::EntryKind::File) {
    return std::unexpected(Error("the launcher " + shown + " is not a file"));
  }
  if (info->size > vn_update::k_max_file_bytes) {
    return std::unexpected(Error("the launcher " + shown + " is " + std::to_string(info->size) +
                                 " bytes, over 256 MiB"));
  }

  LauncherFile launcher;
  launcher.content.reserve(static_cast<std::size_t>(info->size));
  std::vector<char> piece(k_piece, 0);
  for (;;) {
    auto got = file->read(piece.data(), piece.size());
    if (!got) return std::unexpected(Error("could not read " + shown + ": " + got.error().text()));
    if (*got == 0) break;
    launcher.content.append(piece.data(), *got);
    // The size asked for above is only a snapshot, so the limit is checked again as the content
    // grows. At most one piece, 64 KiB, is held beyond the limit before the read stops.
    if (launcher.content.size() > vn_update::k_max_file_bytes) {
      return std::unexpected(
          Error("the launcher " + shown + " grew over 256 MiB while it was read"));
    }
  }

  auto version = vn_update::marker_version(launcher.content);
  if (!version) {
    return std::unexpected(Error("the launcher " + shown + " carries no version: no \"" +
                                 std::string(vn_update::k_version_marker) +
                                 "\" followed by a version and a zero byte"));
  }
  // An empty key is no error here: a launcher built without one is still read, and the caller sees
  // the empty string.
  launcher.maker_key = built_in_maker_key(launcher.content);
  launcher.entry.file = std::move(*name);
  launcher.entry.version = std::move(*version);
  // Taken from the bytes read rather than from the earlier file info, so that size and hash agree
  // even if the file changed in between.
  launcher.entry.bytes = launcher.content.size();
  launcher.entry.sha256 = vn_update::to_hex(vn_sys::Sha256::of(launcher.content));
  return launcher;
}

}  // namespace publish
