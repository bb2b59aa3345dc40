// A drive on the service double served by a JournalDrive over a real journal: the parts the
// drive's tests share. One thread sets it up; the drive is destroyed before the client and the
// service.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "KessaCore/drive/JournalDrive.h"
#include "tests/service/FaultGate.h"
#include "tests/service/FaultPlan.h"
#include "tests/support/Eventually.h"
#include "tests/support/Failures.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ManualPathMonitor.h"
#include "tests/support/ServiceHarness.h"

namespace kessa::testing {

class JournalDriveFixture : public ::testing::Test {
 protected:
  ~JournalDriveFixture() override { drive_.reset(); }

  std::filesystem::path folder() const { return harness_.folder() / "write-journal"; }
  TestService& service() { return harness_.service(); }
  // Remote procedure calls of `action` the service saw.
  std::size_t calls(const std::string& action) { return service().log().calls(action).size(); }
  // Content writes the service saw.
  std::size_t puts() {
    std::size_t count = 0;
    for (const auto& request : service().log().all()) count += request.method == "PUT";
    return count;
  }
  FileEntry remote(const std::string& path) {
    return FileEntry::fromJson(service().model().entry(driveId_, path));
  }
  // A gate holding the next request of `route`.
  std::shared_ptr<FaultGate> hold(std::string_view route) {
    auto gate = std::make_shared<FaultGate>();
    service().inject(route, Fault::heldAt(gate));
    return gate;
  }

  // Options of a drive told of the network by hand, on the manual clock.
  JournalDrive::Options options(std::optional<bool> available = true) {
    JournalDrive::Options options;
    options.initialNetworkAvailable = available;
    options.clock = &clock_;
    return options;
  }
  JournalDrive& open(JournalDrive::Options options, KessaClient* client = nullptr) {
    drive_.reset();
    drive_ = std::make_unique<JournalDrive>(folder(), client ? *client : *client_, driveId_,
                                            std::move(options));
    return *drive_;
  }
  JournalDrive& started(JournalDrive::Options options) {
    open(std::move(options)).start();
    return *drive_;
  }

  ServiceHarness harness_;
  ManualClock clock_;
  const std::string driveId_ = harness_.service().model().addDrive("Drive");
  std::unique_ptr<KessaClient> client_ = harness_.client();
  std::unique_ptr<JournalDrive> drive_;
};

// Runs `body` on a thread of its own; the destructor joins it.
class Background {
 public:
  template <class Body>
  explicit Background(Body body) : thread_(std::move(body)) {}
  ~Background() { thread_.join(); }

 private:
  std::thread thread_;
};

}  // namespace kessa::testing
