// Format-2 builds for tests: big files cut into chunks as a maker's tool
// cuts them, with their chunk lists, served beside the whole objects.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <vector>

#include "testsite.h"
#include "update/chunks/chunk_list.h"
#include "update/chunks/chunker.h"
#include "update/stage_testing.h"

namespace vn_update::testing {

struct ChunkedObjects {
  std::string list;                 // the chunk list's text
  std::vector<std::string> chunks;  // each chunk's bytes, in order
};

inline ChunkedObjects cut(const std::string& content) {
  ChunkedObjects out;
  std::vector<ChunkEntry> entries;
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size());
  for (const Chunk& chunk : chunk_bytes(bytes)) {
    std::string piece = content.substr(chunk.offset, chunk.bytes);
    entries.push_back(ChunkEntry{to_hex(chunk.sha256), chunk.bytes, pack(piece).size()});
    out.chunks.push_back(std::move(piece));
  }
  out.list = write_chunk_list(entries);
  return out;
}

// A format-2 build: files of `chunked_from` bytes or more name a chunk list.
struct ChunkedBuild {
  Manifest manifest;
  std::map<std::string, ChunkedObjects> cuts;  // by path

  ChunkedBuild(const std::string& version, const std::string& build, Files& files,
               std::size_t chunked_from) {
    manifest = manifest_of(version, build, files);
    manifest.format = 2;
    for (FileEntry& entry : manifest.files) {
      const std::string& content = files.at(entry.path);
      if (content.size() < chunked_from) continue;
      ChunkedObjects objects = cut(content);
      entry.chunks = ChunkListRef{sha256_of(objects.list), objects.list.size(), pack(objects.list).size()};
      cuts.emplace(entry.path, std::move(objects));
    }
    EXPECT_EQ(validate_manifest(manifest), std::nullopt);
  }

  // Serves the chunk lists and chunks (whole objects are the caller's).
  void serve_chunks(vn_test::TestSite& site) const {
    for (const auto& [path, objects] : cuts) {
      site.serve(object_target(objects.list), pack(objects.list));
      for (const auto& chunk : objects.chunks) site.serve(object_target(chunk), pack(chunk));
    }
  }
};

}  // namespace vn_update::testing
