// A fixture for what the helper's file system costs: a journal drive on the service double,
// served by a CountingHost in this process, the helper's JournalFilesystem over its bridge, and
// the SMB server sharing it as "drive" to a signed-in client with that tree connected. One
// thread sets it up.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "KessaCore/drive/JournalDrive.h"
#include "native-smb/mount/JournalFilesystem.h"
#include "tests/native-smb/mount/CountingHost.h"
#include "tests/native-smb/smb/FileRequests.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ServiceHarness.h"

namespace nativemount::testing {

class CountedDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_->server().share("drive", files_);
    tree_ = smb_->treeConnect("drive").second;
  }
  ~CountedDriveTest() override {
    smb_.reset();
    server_.reset();
    files_.reset();
    host_.reset();
    drive_.reset();
  }

  kessa::JournalDrive::Options options() {
    kessa::JournalDrive::Options options;
    options.initialNetworkAvailable = true;
    options.clock = &clock_;
    return options;
  }
  kessa::testing::ServiceModel& model() { return harness_.service().model(); }

  // A folder of `count` entries at the service, one of them "readme.txt", loaded by the drive.
  std::string folderOf(int count) {
    const std::string folder = "/f" + std::to_string(count);
    model().addFolder(driveId_, folder);
    model().addFile(driveId_, folder + "/readme.txt", kessa::Bytes{});
    for (int index = 1; index < count; ++index) {
      model().addFile(driveId_, folder + "/entry-" + std::to_string(index) + ".bin",
                      kessa::Bytes{});
    }
    // As the change feed tells the drive of changes at the service.
    drive_->remoteDidChange();
    drive_->list(drive_->entryAt(folder).inode);
    return folder;
  }

  // The SMB name of a file-system path.
  static std::string smbName(const std::string& path) {
    std::string name = path.substr(1);
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
  }

  // Renames `from` to `to` at the service and tells the drive, as the change feed would.
  void renameRemotely(const std::string& from, const std::string& to) {
    const kessa::Json entry = model().entry(driveId_, from);
    model().call("rename",
                 kessa::Json{{"drive", driveId_},
                             {"path", from},
                             {"expected", entry.at("head")},
                             {"destination", to}},
                 harness_.service().token(), {});
    drive_->remoteDidChange();
  }

  kessa::testing::ServiceHarness harness_;
  kessa::testing::ManualClock clock_;
  const std::string driveId_ = model().addDrive("Drive");
  std::unique_ptr<kessa::KessaClient> client_ = harness_.client();
  std::unique_ptr<kessa::JournalDrive> drive_ = [this] {
    auto drive = std::make_unique<kessa::JournalDrive>(harness_.folder() / "write-journal",
                                                       *client_, driveId_, options());
    drive->start();
    return drive;
  }();
  std::unique_ptr<CountingHost> host_ = std::make_unique<CountingHost>(*drive_);
  std::shared_ptr<JournalFilesystem> files_ = std::make_shared<JournalFilesystem>(host_->bridge());
  std::optional<smb::testing::RunningServer> server_{std::in_place};
  std::optional<smb::testing::FileClient> smb_{std::in_place, server_->port()};
  std::uint32_t tree_ = 0;
};

}  // namespace nativemount::testing
