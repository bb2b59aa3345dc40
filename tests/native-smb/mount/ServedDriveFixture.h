// A drive of the service double served by the real mount helper over the real journal host, set
// up as the app sets it up: a private folder of mode 0700 holding mount.json (0600), the
// credential written to the helper's standard input, the ready line read. The control socket's
// runtime folder is the test's own. One thread sets it up.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Json.h"
#include "tests/native-smb/mount/HelperRuns.h"
#include "tests/support/Failures.h"
#include "tests/support/Files.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/ServiceHarness.h"

namespace nativemount::testing {

class ServedDriveFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& folder : {folder_, runtime_}) {
      std::filesystem::create_directories(folder);
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    }
    kessa::testing::writeFile(folder_ / "mount.json",
                              kessa::Json{{"endpoint", harness_.service().url()},
                                          {"token", harness_.service().token()},
                                          {"drive", drive_},
                                          {"name", "Work"}}
                                  .dump());
  }

  // The helper over `host` with `input` on its standard input and `environment` added to its
  // own (the host inherits it).
  std::unique_ptr<kessa::testing::HelperProcess> start(const std::string& input,
                                                       const std::string& host = KESSA_JOURNAL_HOST,
                                                       std::vector<std::string> environment = {}) {
    environment.push_back("XDG_RUNTIME_DIR=" + runtime_.string());
    return std::make_unique<kessa::testing::HelperProcess>(
        std::vector<std::string>{KESSA_NATIVE_MOUNT_PROGRAM, host, folder_.string(), drive_}, input,
        environment);
  }

  // A helper that printed its ready line (its pid and port in hostPid_ and port_), the credential
  // ending in `lineEnd`, over `host` with `environment`.
  std::unique_ptr<kessa::testing::HelperProcess> serving(
      const std::string& lineEnd = "\n", const std::string& host = KESSA_JOURNAL_HOST,
      std::vector<std::string> environment = {}) {
    auto helper = start(kCredential + lineEnd, host, std::move(environment));
    if (const auto ready = readyLineOf(*helper)) {
      hostPid_ = ready->journalPid;
      port_ = ready->port;
    }
    return helper;
  }

  kessa::testing::ServiceModel& model() { return harness_.service().model(); }
  std::filesystem::path journal() const { return folder_ / "write-journal" / "journal.sqlite"; }
  // The content of `path` at the service; empty when it has no such file.
  std::string remoteContent(const std::string& path) {
    try {
      const kessa::Json entry = model().entry(drive_, path);
      return kessa::textOf(
          model().readContent({{"drive", drive_},
                               {"inode", entry.at("inode").get<std::string>()},
                               {"offset", "0"},
                               {"length", std::to_string(entry.at("size").get<std::int64_t>())}}));
    } catch (const std::exception&) {
      return "";
    }
  }

  kessa::testing::ServiceHarness harness_;
  const std::string drive_ = harness_.service().model().addDrive("Work");
  const std::filesystem::path folder_ = harness_.folder() / "Mounts" / drive_;
  const std::filesystem::path runtime_ = harness_.folder() / "runtime";
  pid_t hostPid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace nativemount::testing
