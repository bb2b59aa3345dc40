/*
 * Fixes the text of the manifest written beside recovered copies, once with the copies queued in
 * the journal and once before that. The same items serve both tests, and only the queued flag
 * decides whether recovered paths may be named. The first test compares the whole text, so
 * spacing, key order and escaping belong to the format.
 */
#include <gtest/gtest.h>

#include <string>

#include "KessaCore/recovery/KeepBothManifest.h"

namespace kessa {
namespace {

FileEntry entry(const std::string& path, const std::string& kind, std::int64_t size) {
  FileEntry e;
  e.drive = "d";
  e.path = path;
  // The inode follows from the size, so items need different sizes to stay distinguishable.
  e.inode = "i-" + std::to_string(size);
  e.kind = kind;
  e.size = size;
  return e;
}

KeepBothManifest manifest() {
  FileEntry folder = entry("/Docs", "directory", 64);
  FileEntry file = entry("/Docs/a.txt", "file", 3);
  // Only this file has its own mode and attributes: 0640 is written in decimal as 416. The other
  // two show the defaults, 493 (0755) for a folder, 420 (0644) for a file and "{}" for attributes.
  file.mode = 0640;
  file.xattrs = R"({"user.tag":"eA=="})";
  FileEntry gone = entry("/old.txt", "file", 1);
  return KeepBothManifest({
      {folder, "Files/Docs", "", "/Docs (local copy X)"},
      {file, "Files/Docs/a.txt", std::string(64, 'a'), "/Docs (local copy X)/a.txt"},
      {gone, "Removed/3/old.txt", std::string(64, 'b'), std::nullopt},
  });
}

TEST(KeepBothManifestTest, AQueuedRecoveryNamesTheRecoveredPathsInTheFixedForm) {
  // Keys are sorted, slashes are escaped and a space precedes each colon. The item without a
  // recovered path has no such key at all, rather than a null one, and is marked archivedOnly.
  const std::string expected = R"json({
  "files" : [
    {
      "archivedOnly" : false,
      "bytes" : 64,
      "kind" : "directory",
      "localFile" : "Files\/Docs",
      "mode" : 493,
      "originalInode" : "i-64",
      "originalPath" : "\/Docs",
      "recoveredPath" : "\/Docs (local copy X)",
      "sha256" : "",
      "xattrs" : "{}"
    },
    {
      "archivedOnly" : false,
      "bytes" : 3,
      "kind" : "file",
      "localFile" : "Files\/Docs\/a.txt",
      "mode" : 416,
      "originalInode" : "i-3",
      "originalPath" : "\/Docs\/a.txt",
      "recoveredPath" : "\/Docs (local copy X)\/a.txt",
      "sha256" : "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
      "xattrs" : "{\"user.tag\":\"eA==\"}"
    },
    {
      "archivedOnly" : true,
      "bytes" : 1,
      "kind" : "file",
      "localFile" : "Removed\/3\/old.txt",
      "mode" : 420,
      "originalInode" : "i-1",
      "originalPath" : "\/old.txt",
      "sha256" : "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb",
      "xattrs" : "{}"
    }
  ],
  "format" : 2
})json";
  EXPECT_EQ(manifest().text(/*queued=*/true), expected);
}

TEST(KeepBothManifestTest, BeforeTheJournalHoldsTheCopiesEveryItemIsArchivedOnly) {
  std::string text = manifest().text(/*queued=*/false);
  EXPECT_EQ(text.find("recoveredPath"), std::string::npos);
  EXPECT_EQ(text.find("\"archivedOnly\" : false"), std::string::npos);
  std::size_t archived = 0;
  // Searching on from at + 1 steps past the match just counted, so the loop ends after the last of
  // the three items.
  for (std::size_t at = text.find("\"archivedOnly\" : true"); at != std::string::npos;
       at = text.find("\"archivedOnly\" : true", at + 1)) {
    ++archived;
  }
  EXPECT_EQ(archived, 3u);
}

}  // namespace
}  // namespace kessa
