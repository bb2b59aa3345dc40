// Crash rounds: a writer in the mounted folder writes and fsyncs files, one after another, and
// says which fsyncs returned; the helper and its host are killed with -9 at a random moment
// (after a random number of those acknowledgements and a random pause). The killed helper
// leaves a dead FUSE mount; the next helper for the same private folder must detach it and
// mount again. Once replay settles, every acknowledged file is at the service double with its
// bytes, and nothing is there twice: the service holds only files the writer began, each either
// whole or, for the one a kill cut short, a prefix of its bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "platform/FuseConnection.h"
#include "platform/Json.h"
#include "tests/native-smb/fuse/MountedDriveFixture.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Eventually.h"

namespace nativemount {
namespace {

using kessa::Json;

constexpr int kRounds = 20;
constexpr int kFilesPerRound = 8;

std::string nameOf(int round, int file) {
  return "/r" + std::to_string(round) + "-" + std::to_string(file) + ".bin";
}

// Every other file is large enough that the host stages its bytes beside the journal instead of
// in its rows (the writes joined up to the fsync make one of at least 128 KiB).
std::string bytesOf(int round, int file) {
  const kessa::Bytes pattern =
      kessa::testing::pattern(0, 20000 + 3001 * file + (file % 2 == 1 ? 300000 : 0),
                              static_cast<std::uint8_t>(round * 31 + file));
  return {pattern.begin(), pattern.end()};
}

class KillRoundsTest : public testing::MountedDriveFixture {
 protected:
  void SetUp() override {
    testing::MountedDriveFixture::SetUp();
    // The killed helper's host becomes this process's child, so it can be reaped here.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  void TearDown() override {
    testing::MountedDriveFixture::TearDown();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  // A writer child that writes the round's files in the mounted folder, each fsynced, and
  // writes one byte to `acknowledged` after each fsync returned. Only system calls: the test
  // process has threads.
  pid_t startWriter(int round, int acknowledged) {
    std::vector<std::string> paths;
    std::vector<std::string> contents;
    for (int file = 0; file < kFilesPerRound; ++file) {
      paths.push_back(at(nameOf(round, file)).string());
      contents.push_back(bytesOf(round, file));
    }
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    for (int file = 0; file < kFilesPerRound; ++file) {
      const int fd = ::open(paths[file].c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0) ::_exit(1);
      std::size_t done = 0;
      while (done < contents[file].size()) {
        const ssize_t wrote = ::write(fd, contents[file].data() + done,
                                      std::min<std::size_t>(contents[file].size() - done, 8192));
        if (wrote <= 0) ::_exit(1);
        done += static_cast<std::size_t>(wrote);
      }
      if (::fsync(fd) != 0) ::_exit(1);
      ::close(fd);
      const char one = 1;
      if (::write(acknowledged, &one, 1) != 1) ::_exit(1);
    }
    ::_exit(0);
  }

  // A thread of a killed helper can be held by the kernel behind the writer's call in the mount
  // (an invalidation waits for the folder a create holds, and the create for the helper), so
  // neither the helper nor the call would ever end. The next helper of the drive aborts such a
  // connection before it mounts over it; the round does the same at once, so it can wait for
  // the killed helper and the writer before starting the next.
  void abortDeadConnection() {
    const std::optional<kessa::MountTable::Entry> row = testing::mountRowAt(target_);
    if (!row) return;
    kessa::FuseConnection::abort(kessa::FuseConnection::kConnections, row->major, row->minor);
  }

  std::string remoteBytes(const std::string& path) { return remoteContent(path); }
};

TEST_F(KillRoundsTest, EveryAcknowledgedFsyncSurvivesAKillAndNothingIsAppliedTwice) {
  std::mt19937 random(36);
  std::map<std::string, std::string> acknowledged;  // path -> bytes
  std::map<std::string, std::string> begun;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto helper = mounted();
    ASSERT_NE(port_, 0) << "the helper did not mount over the dead mount";
    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const pid_t writer = startWriter(round, pipe[1]);
    ::close(pipe[1]);
    for (int file = 0; file < kFilesPerRound; ++file) {
      begun[nameOf(round, file)] = bytesOf(round, file);
    }

    // A random moment: after 0 to 5 acknowledgements, and up to 30 ms more.
    const int waitFor = static_cast<int>(random() % 6);
    int acks = 0;
    char byte = 0;
    while (acks < waitFor && ::read(pipe[0], &byte, 1) == 1) ++acks;
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    helper->signal(SIGKILL);
    ::kill(hostPid_, SIGKILL);
    abortDeadConnection();
    EXPECT_EQ(helper->wait(), 128 + SIGKILL);
    ::waitpid(hostPid_, nullptr, 0);

    // The writer fails on the dead mount (or had finished); what it acknowledged counts.
    while (::read(pipe[0], &byte, 1) == 1) ++acks;
    ::close(pipe[0]);
    ::waitpid(writer, nullptr, 0);
    for (int file = 0; file < acks; ++file) {
      acknowledged[nameOf(round, file)] = bytesOf(round, file);
    }
  }

  // A last helper replays what the journal holds.
  auto helper = mounted();
  ASSERT_NE(port_, 0);
  const auto settled = [&] {
    for (const auto& [path, bytes] : acknowledged) {
      if (remoteBytes(path) != bytes) return false;
    }
    return true;
  };
  EXPECT_TRUE(kessa::testing::eventually(settled, 300))
      << "an acknowledged file never reached the service whole";
  const Json children =
      model().call("list", Json{{"drive", drive_}, {"path", "/"}}, harness_.service().token(), {});
  for (const auto& child : children) {
    const std::string path = child.at("path");
    ASSERT_TRUE(begun.contains(path)) << "a file the writer never began: " << path;
    const std::string bytes = remoteBytes(path);
    EXPECT_EQ(begun[path].compare(0, bytes.size(), bytes), 0) << path << " is no prefix";
  }
  std::printf("%zu files acknowledged over %d rounds\n", acknowledged.size(), kRounds);
  helper->signal(SIGTERM);
  EXPECT_EQ(helper->wait(60), 0) << helper->errorText();
}

}  // namespace
}  // namespace nativemount
