// Shared pieces of the content road tests: one drive of the service double holding files of
// pattern bytes, clients whose disk cache lives in a folder of drive folders or in the managed
// cache of the support folder, and the content requests the double received.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "KessaCore/caches/ContentCacheLocation.h"
#include "KessaCore/caches/ContentCacheMaintenance.h"
#include "KessaCore/caches/ManagedCacheStore.h"
#include "KessaCore/client/KessaClient.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Failures.h"
#include "tests/support/ServiceHarness.h"

namespace kessa::testing {

inline constexpr std::int64_t kMiB = 1024 * 1024;

enum class CacheLayout { perDrive, managed };

inline std::string layoutName(const ::testing::TestParamInfo<CacheLayout>& info) {
  return info.param == CacheLayout::perDrive ? "PerDrive" : "Managed";
}

class ContentTest : public ::testing::Test {
 protected:
  ContentTest() : drive_(service().model().addDrive("Work")) {}

  TestService& service() { return harness_.service(); }

  // A new file at `path` holding pattern(0, size, salt).
  FileEntry addFile(const std::string& path, std::int64_t size, std::uint8_t salt = 0) {
    return FileEntry::fromJson(service().model().addFile(drive_, path, pattern(0, size, salt)));
  }
  FileEntry entryAt(const std::string& path) {
    return FileEntry::fromJson(service().model().entry(drive_, path));
  }

  // The folder of drive folders of cachingClient() in the per-drive layout.
  std::filesystem::path mounts() const { return harness_.folder() / "Mounts"; }
  // A client with a disk cache in `layout_`: the drive's folder in mounts(), or the managed
  // cache of the harness's support folder. Several share it.
  std::unique_ptr<KessaClient> cachingClient() {
    if (layout_ == CacheLayout::managed) return harness_.managedClient();
    return harness_.client(ContentCacheLocation::mountsRoot(mounts()));
  }
  // The folder under which `layout_` keeps range files.
  std::filesystem::path diskRoot() const {
    if (layout_ == CacheLayout::managed) {
      return harness_.support() / ManagedCacheStore::kDefaultFolderName;
    }
    return mounts();
  }
  // Empties the disk cache of `layout_` as the settings window does, with a new generation.
  void clearCaches() {
    if (layout_ == CacheLayout::managed) {
      ContentCacheMaintenance::managed(harness_.support()).clear();
    } else {
      ContentCacheMaintenance::mountsRoot(mounts()).clear();
    }
  }

  // The queries of the content reads received so far, in order.
  std::vector<std::map<std::string, std::string>> contentReads() {
    std::vector<std::map<std::string, std::string>> reads;
    for (const RecordedRequest& request : service().log().all()) {
      if (request.method == "GET" && request.path == "/v1/content") {
        reads.push_back(request.query());
      }
    }
    return reads;
  }

  static RangeKey keyOf(const FileEntry& file, std::int64_t offset, std::int64_t length) {
    return RangeKey{file.drive, file.head.value_or(""), offset, length};
  }

  ServiceHarness harness_;
  std::string drive_;
  CacheLayout layout_ = CacheLayout::perDrive;
};

}  // namespace kessa::testing
