// Shared pieces of the tests of the client's offline operations: one drive of the service double,
// clients with and without the managed support folder, entries by path, and the outcome of a call
// as one comparable text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KessaCore/client/KessaClient.h"
#include "platform/Cancelled.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Failures.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ServiceHarness.h"

namespace kessa::testing {

inline constexpr std::int64_t kMiB = 1024 * 1024;

class OfflineClientTest : public ::testing::Test {
 protected:
  TestService& service() { return harness_.service(); }
  ServiceModel& model() { return harness_.service().model(); }

  FileEntry at(const std::string& path) { return FileEntry::fromJson(model().entry(drive_, path)); }
  FileEntry addFile(const std::string& path, std::int64_t size, std::uint8_t salt = 0) {
    return FileEntry::fromJson(model().addFile(drive_, path, pattern(0, size, salt)));
  }
  FileEntry addFolder(const std::string& path) {
    return FileEntry::fromJson(model().addFolder(drive_, path));
  }
  // Changes the modification time of the item at `path` at the service.
  void touch(const std::string& path, double modified) {
    model().call(
        "metadata",
        {{"drive", drive_}, {"path", path}, {"expected", *at(path).head}, {"modified", modified}},
        service().token(), {});
  }
  // The remote procedures and content reads the service received since the log was cleared.
  std::size_t contentReads() {
    std::size_t reads = 0;
    for (const RecordedRequest& request : service().log().all()) {
      reads += request.method == "GET" && request.path == "/v1/content";
    }
    return reads;
  }

  // "ok" when `body` returns, "<status> <message>" for a KessaFailure, "cancelled".
  template <class Body>
  static std::string outcomeOf(Body body) {
    try {
      body();
      return "ok";
    } catch (const KessaFailure& failure) {
      return std::to_string(failure.status()) + " " + failure.message();
    } catch (const Cancelled&) {
      return "cancelled";
    }
  }

  ServiceHarness harness_;
  const std::string drive_ = model().addDrive("Work");
};

}  // namespace kessa::testing
