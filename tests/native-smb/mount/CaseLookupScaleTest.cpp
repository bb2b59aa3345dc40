// Letter-case lookups of the served drive at scale: the helper's file system over a real pipe
// pair to the journal host's mount service over a real journal drive on the service double. The
// host end counts every request and the bytes of its replies, so a folder read whole through the
// bridge shows. Folders of 10, 1,000 and 10,000 entries are made at the service and loaded with
// one listing, not through SMB.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "KessaCore/drive/JournalDrive.h"
#include "KessaCore/drive/JournalMountService.h"
#include "KessaCore/drive/MountFrame.h"
#include "KessaCore/drive/MountRequest.h"
#include "native-smb/mount/JournalBridge.h"
#include "native-smb/mount/JournalFilesystem.h"
#include "native-smb/smb/commands/CaseResolver.h"
#include "platform/Mutex.h"
#include "tests/native-smb/mount/BridgePipes.h"
#include "tests/support/ManualClock.h"
#include "tests/support/ServiceHarness.h"

namespace nativemount {
namespace {

using kessa::Json;

// The journal host's request loop in this process, counting what passes.
class CountingHost {
 public:
  explicit CountingHost(kessa::MountDrive& drive) : service_(drive) {
    testing::openBridgePipes(bridge_, in_, out_);
    serving_ = std::thread([this] { serve(); });
  }
  ~CountingHost() {
    bridge_.reset();  // ends serve() with the end of its input
    serving_.join();
  }

  JournalBridge& bridge() { return *bridge_; }
  // Requests by operation, and reply bytes, since the last call.
  std::map<std::string, int> takeRequests() {
    kessa::MutexLock lock(mutex_);
    replyBytes_ = 0;
    return std::exchange(requests_, {});
  }
  std::size_t replyBytes() {
    kessa::MutexLock lock(mutex_);
    return replyBytes_;
  }

 private:
  void serve() {
    while (const auto body = kessa::readMountFrame(in_.get())) {
      const kessa::MountRequest request = kessa::MountRequest::decode(*body);
      const kessa::Bytes reply = service_.perform(request).body();
      {
        kessa::MutexLock lock(mutex_);
        ++requests_[request.operation()];
        replyBytes_ += reply.size();
      }
      kessa::writeMountFrame(out_.get(), reply);
    }
  }

  kessa::JournalMountService service_;
  std::optional<JournalBridge> bridge_;
  kessa::UniqueFd in_;
  kessa::UniqueFd out_;
  kessa::Mutex mutex_;
  std::map<std::string, int> requests_ GUARDED_BY(mutex_);
  std::size_t replyBytes_ GUARDED_BY(mutex_) = 0;
  std::thread serving_;
};

class CaseLookupScaleTest : public ::testing::Test {
 protected:
  ~CaseLookupScaleTest() override {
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
  JournalFilesystem files_{host_->bridge()};
};

TEST_F(CaseLookupScaleTest, ACreateCostsTheSameRequestsWhateverTheFolderHolds) {
  std::optional<std::map<std::string, int>> first;
  for (const int count : {10, 1000, 10000}) {
    SCOPED_TRACE(count);
    const std::string folder = folderOf(count);
    host_->takeRequests();

    // CREATE of a new name, as the SMB server makes it.
    const std::string path = smb::CaseResolver::resolve(files_, folder + "/New File.txt");
    EXPECT_EQ(path, folder + "/New File.txt");
    EXPECT_THROW(files_.stat(path), std::system_error);
    files_.writeFile(path, {}, 0644);
    files_.stat(path);
    files_.openFile(path);
    const std::size_t replyBytes = host_->replyBytes();
    const auto requests = host_->takeRequests();
    EXPECT_EQ(requests.count("list"), 0u);
    // Five entries at most, however many the folder holds.
    EXPECT_LT(replyBytes, 5u * 512u);
    if (!first) first = requests;
    EXPECT_EQ(requests, *first);

    EXPECT_EQ(smb::CaseResolver::resolve(files_, folder + "/README.TXT"), folder + "/readme.txt");
    EXPECT_EQ(smb::CaseResolver::resolve(files_, "/F" + std::to_string(count) + "/NEW FILE.TXT"),
              path);
    const auto lookups = host_->takeRequests();
    EXPECT_EQ(lookups, (std::map<std::string, int>{{"resolve", 2}}));

    // A rename at the service reaches the drive as the change feed tells it.
    const Json readme = model().entry(driveId_, folder + "/readme.txt");
    model().call("rename",
                 Json{{"drive", driveId_},
                      {"path", folder + "/readme.txt"},
                      {"expected", readme.at("head")},
                      {"destination", folder + "/Notes.md"}},
                 harness_.service().token(), {});
    drive_->remoteDidChange();
    EXPECT_EQ(smb::CaseResolver::resolve(files_, folder + "/NOTES.MD"), folder + "/Notes.md");
    EXPECT_EQ(smb::CaseResolver::resolve(files_, folder + "/README.TXT"), folder + "/README.TXT");
  }
  EXPECT_EQ(*first,
            (std::map<std::string, int>{{"open", 1}, {"replace", 1}, {"resolve", 1}, {"stat", 2}}));
}

TEST_F(CaseLookupScaleTest, NamesMadeThroughTheDriveAreFoundInAnyCase) {
  const std::string folder = folderOf(10);
  EXPECT_EQ(smb::CaseResolver::resolve(files_, folder + "/README.txt"), folder + "/readme.txt");
  files_.mkDir(folder + "/Sub", 0755);
  files_.writeFile(folder + "/Sub/Deep.TXT", {}, 0644);
  EXPECT_EQ(smb::CaseResolver::resolve(files_, "/F10/SUB/deep.txt"), folder + "/Sub/Deep.TXT");
  // A name gone since the folder's names were kept is not found.
  files_.deleteFile(folder + "/readme.txt");
  EXPECT_EQ(smb::CaseResolver::resolve(files_, folder + "/README.TXT"), folder + "/README.TXT");
  // Of two names that differ only in case, the first in byte order.
  files_.writeFile(folder + "/readme.txt", {}, 0644);
  files_.writeFile(folder + "/Readme.txt", {}, 0644);
  EXPECT_EQ(smb::CaseResolver::resolve(files_, folder + "/README.TXT"), folder + "/Readme.txt");
  files_.renameWithOptions(folder + "/Readme.txt", folder + "/Other.txt", false);
  EXPECT_EQ(smb::CaseResolver::resolve(files_, folder + "/README.TXT"), folder + "/readme.txt");
}

}  // namespace
}  // namespace nativemount
