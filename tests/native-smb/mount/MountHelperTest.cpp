// The mount helper program itself, run as a process over a stub journal host: its ready line,
// a drive served to smbclient, the failure lines, change bytes completing a waiting
// CHANGE_NOTIFY, and the ways it stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "native-smb/mount/MountHelper.h"
#include "platform/Json.h"
#include "tests/native-smb/mount/HelperRuns.h"
#include "tests/native-smb/smb/FileRequests.h"
#include "tests/support/BytePattern.h"
#include "tests/support/Eventually.h"
#include "tests/support/HelperProcess.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

namespace nativemount {
namespace {

using kessa::testing::HelperProcess;
using testing::alive;
using testing::kCredential;

// A file that cannot be opened gives an empty string rather than an error.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so the bytes are in place before the caller's next step.
void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The helper gets the temporary folder as its private directory, and the stub host keeps the
// drive's files in root() inside it. A test can therefore plant a file there before the start, or
// look there for what arrived through SMB.
class MountHelperTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(root()); }

  std::filesystem::path root() const { return folder_ / "root"; }

  // Passes a host, a private directory and a drive but no mount target, so the helper serves
  // without mounting. The mode reaches the stub host through the environment. Nothing is awaited
  // here: a test of a failing start calls this directly and waits for the exit itself.
  std::unique_ptr<HelperProcess> start(const std::string& input, const std::string& mode = "serve",
                                       const std::string& host = KESSA_STUB_JOURNAL_HOST) {
    return std::make_unique<HelperProcess>(
        std::vector<std::string>{KESSA_NATIVE_MOUNT_PROGRAM, host, folder_.path().string(),
                                 "drive-1"},
        input, std::vector<std::string>{"STUB_HOST_MODE=" + mode});
  }

  // Starts a helper and reads its ready line into pid_ and port_.
  std::unique_ptr<HelperProcess> serving(const std::string& mode = "serve") {
    auto helper = start(kCredential + "\n", mode);
    // Without a ready line both members keep their starting values, which is why callers assert on
    // port_ or hostPid_ before they go on.
    if (const auto ready = testing::readyLineOf(*helper)) {
      hostPid_ = ready->journalPid;
      port_ = ready->port;
    }
    return helper;
  }

  kessa::testing::ProgramResult smbclient(const std::string& commands) {
    return testing::smbclient(port_, commands);
  }

  kessa::testing::TemporaryDirectory folder_;
  // Must be checked before it goes to kill(): a process id of -1 there means every process the
  // user may signal.
  pid_t hostPid_ = -1;
  std::uint16_t port_ = 0;
};

TEST_F(MountHelperTest, ServesTheDriveToSmbclientAndStopsInOrderOnSigterm) {
  if (!testing::smbclientInstalled()) GTEST_SKIP() << "no smbclient";
  // 300,000 bytes is 73 blocks of 4,096 and 992 bytes more, so the transfer ends inside a block
  // and a cut or padded end shows in the comparison.
  const kessa::Bytes pattern = kessa::testing::pattern(0, 300000, 7);
  const std::string content(pattern.begin(), pattern.end());
  writeFile(root() / "hello.bin", content);
  writeFile(folder_ / "upload.bin", content);

  auto helper = serving();
  ASSERT_NE(port_, 0);
  EXPECT_TRUE(alive(hostPid_));
  const auto got = folder_ / "got.bin";
  // One smbclient session lists, reads and writes in turn. The get compares a file planted in the
  // host's folder with what came out; the put goes the other way and is checked in the host's
  // folder.
  const kessa::testing::ProgramResult result =
      smbclient("ls; get hello.bin " + got.string() + "; put " + (folder_ / "upload.bin").string() +
                " sent.bin");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("hello.bin"), std::string::npos) << result.output;
  EXPECT_EQ(readFile(got), content);
  EXPECT_EQ(readFile(root() / "sent.bin"), content);

  helper->signal(SIGTERM);
  // The exit is awaited first, so the output read next is complete. The host is then checked
  // without polling: it has to be gone by the time the helper has ended.
  EXPECT_EQ(helper->wait(), 0) << helper->errorText();
  EXPECT_EQ(helper->restOfOutput(), "");  // nothing but the ready line
  EXPECT_FALSE(alive(hostPid_));
}

// Error text is compared whole, so a second line on the error stream fails a case as surely as a
// wrong message does.
TEST_F(MountHelperTest, EachStartFailureIsOneLineAndExitStatusOne) {
  struct Case {
    const char* name;
    std::string input;
    const char* mode;
    std::string message;
  };
  // No input at all is reported as missing, while a line of the wrong form is reported as invalid,
  // whatever its length. The last case has a good credential and a host that exits with status 0,
  // which still counts as a failed start.
  const Case cases[] = {
      {"upper-case digit", std::string(63, 'a') + "A\n", "serve",
       "invalid ephemeral mount credential"},
      {"300-character line", std::string(300, 'a') + "\n", "serve",
       "invalid ephemeral mount credential"},
      {"100,000-character line", std::string(100000, 'a') + "\n", "serve",
       "invalid ephemeral mount credential"},
      {"empty input", "", "serve", "missing ephemeral mount credential"},
      {"short line", "abc\n", "serve", "invalid ephemeral mount credential"},
      {"host exits at once", kCredential + "\n", "exit",
       "journal host exited with status 0; pending changes are preserved"},
  };
  for (const Case& c : cases) {
    // The checks in the loop do not end the test, so one bad case leaves the others to run; the
    // trace names the case that failed.
    SCOPED_TRACE(c.name);
    auto helper = start(c.input, c.mode);
    EXPECT_EQ(helper->wait(), 1);
    EXPECT_EQ(helper->errorText(), "Native mount transport stopped: " + c.message + "\n");
    EXPECT_EQ(helper->restOfOutput(), "");  // no ready line: no listener was opened
  }

  HelperProcess missingHost(
      {KESSA_NATIVE_MOUNT_PROGRAM, "/nonexistent/host", folder_.path().string(), "drive-1"},
      kCredential + "\n");
  EXPECT_EQ(missingHost.wait(), 1);
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // prefix and leaves the reason after it open.
  EXPECT_EQ(missingHost.errorText().rfind("Native mount transport stopped: ", 0), 0u);

  // One argument short: the drive is left out. The credential is good, so the message can come
  // only from the argument check.
  HelperProcess twoArguments({KESSA_NATIVE_MOUNT_PROGRAM, "host", "folder"}, kCredential + "\n");
  EXPECT_EQ(twoArguments.wait(), 1);
  EXPECT_EQ(twoArguments.errorText(),
            "Native mount transport stopped: expected journal host, private directory, drive and, "
            "to mount it, a mount target\n");
}

TEST_F(MountHelperTest, ACredentialEndingInCarriageReturnAndLineFeedIsAccepted) {
  auto helper = start(kCredential + "\r\n");
  const std::optional<std::string> line = helper->readyLine();
  // The text after the assertion is evaluated only when it fails. The comma operator then waits
  // for the helper to end before its error text is taken.
  ASSERT_TRUE(line) << (helper->wait(), helper->errorText());
  helper->signal(SIGINT);
  EXPECT_EQ(helper->wait(), 0);
}

TEST_F(MountHelperTest, ChangeBytesFromTheHostCompleteAWaitingNotifyOncePerRead) {
  auto helper = serving();
  ASSERT_NE(port_, 0);
  smb::testing::FileClient client(port_, 0x0302, kCredential);
  const std::uint32_t tree = client.treeConnect("kessa").second;
  // CHANGE_NOTIFY works on an open directory, so one handle is opened here and serves both
  // requests below.
  const smb::FileId rootId =
      client.create(tree, "", smb::testing::kOpen, smb::testing::kDirectoryFile).id;
  // Each call sends a new request and gives the status of its first reply. Pending means the
  // server has kept the request and will send a second reply later.
  const auto notify = [&] { return testing::changeNotify(client, tree, rootId); };
  const std::uint32_t pending = smb::testing::statusOf(smb::NtStatus::kPending);
  // The request has to be waiting before the host is signalled, or the change would arrive with
  // nothing to complete.
  ASSERT_EQ(notify(), pending);

  // The stub host writes three bytes in one write; the helper reads them in one read.
  ::kill(hostPid_, SIGUSR1);
  // Reads the late reply straight from the connection, since it answers the request already sent
  // and no new one may be made here.
  const std::optional<kessa::Bytes> completion = client.raw().receive(10);
  ASSERT_TRUE(completion) << "the waiting CHANGE_NOTIFY never completed";
  // This status tells the client to list the directory again; it names no changed file.
  EXPECT_EQ(smb::testing::statusOfReply(*completion),
            smb::testing::statusOf(smb::NtStatus::kNotifyEnumDir));

  // One invalidation only: the next request waits instead of being told again.
  ASSERT_EQ(notify(), pending);
  EXPECT_FALSE(client.raw().receive(0.5));
  helper->signal(SIGTERM);
  EXPECT_EQ(helper->wait(), 0);
}

TEST_F(MountHelperTest, AHostThatEndsWhileServingFailsTheHelper) {
  auto helper = serving();
  // Guards the kill below, which must not run with the starting value of -1.
  ASSERT_GT(hostPid_, 0);
  ::kill(hostPid_, SIGKILL);
  // SIGKILL cannot be caught, so the host ends without any farewell. The helper has to notice by
  // itself and exits with 1, unlike the 0 of a requested stop.
  EXPECT_EQ(helper->wait(), 1);
  EXPECT_EQ(helper->errorText(),
            "Native mount transport stopped: journal host ended by signal 9; pending changes are "
            "preserved\n");
}

// Slow by nature: the helper waits its whole grace period before killing the host.
TEST_F(MountHelperTest, AHostThatIgnoresTheEndOfItsInputIsKilledAfterTheGracePeriod) {
  auto helper = serving("linger");
  ASSERT_GT(hostPid_, 0);
  // The steady clock is not moved by changes to the system time, so the measured span holds.
  const auto began = std::chrono::steady_clock::now();
  helper->signal(SIGTERM);
  // The limit lies 5 seconds beyond the upper bound checked below, so a stop that is somewhat late
  // is still measured and reported as too slow. Having to kill the host does not change the exit
  // status of 0.
  EXPECT_EQ(helper->wait(MountHelper::kHostStopSeconds + 15), 0) << helper->errorText();
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // A host that had ended with its input would have let the helper finish well before this.
  EXPECT_GE(took, MountHelper::kHostStopSeconds - 0.5);
  EXPECT_LT(took, MountHelper::kHostStopSeconds + 10);
  EXPECT_FALSE(alive(hostPid_));
}

// The helper with a mount target, over the fake mount programs and a mount table file: the
// mount program is asked for the password on its terminal, the session record, a second helper
// kept off the drive, and the stop when the mount goes.
class MountHelperMountTest : public MountHelperTest {
 protected:
  void SetUp() override {
    MountHelperTest::SetUp();
    std::filesystem::create_directories(target());
    // Sets the whole mode to 0700, whatever the umask gave the folders when they were made.
    std::filesystem::permissions(target(), std::filesystem::perms::owner_all);
    std::filesystem::permissions(folder_.path(), std::filesystem::perms::owner_all);
    // The drive's name holds a comma and an equals sign, both of which have a meaning in mount
    // option lists. In the share name each becomes a hyphen: "Team, uid=0" turns into "Team-
    // uid-0".
    writeFile(folder_ / "mount.json", R"({"name":"Team, uid=0","token":"secret"})");
    ::chmod((folder_ / "mount.json").c_str(), 0600);
    // An empty table means nothing is mounted yet; the file is also what a test empties to make
    // the mount vanish.
    writeFile(table(), "");
    writeFile(filesystems(), "nodev\tsysfs\nnodev\tcifs\n\text4\n");
  }

  std::filesystem::path target() const { return place_ / "target"; }
  std::filesystem::path table() const { return place_ / "mountinfo"; }
  // A kernel that has the SMB client, so that the fake mount program is used.
  std::filesystem::path filesystems() const { return place_ / "filesystems"; }
  std::filesystem::path log() const { return place_ / "mount.log"; }

  // The fifth argument, the target, makes the helper mount. The table's path is given twice, once
  // to the helper and once to the fakes, so the helper sees the mounts the fakes record. The
  // parameters set how often the fake asks for the password and its exit status. PASSWD is set so
  // that a test can show it is not handed on.
  std::unique_ptr<HelperProcess> startMounted(const std::string& prompts = "1",
                                              const std::string& exitCode = "0") {
    const std::string fakes = KESSA_MOUNT_FAKES;
    return std::make_unique<HelperProcess>(
        std::vector<std::string>{KESSA_NATIVE_MOUNT_TEST_PROGRAM, KESSA_STUB_JOURNAL_HOST,
                                 folder_.path().string(), "drive-1", target().string()},
        kCredential + "\n",
        std::vector<std::string>{
            "KESSA_TEST_MOUNT_PROGRAM=" + fakes + "/fake-mount-cifs.py",
            "KESSA_TEST_UNMOUNT_PROGRAM=" + fakes + "/fake-umount.py",
            "KESSA_TEST_MOUNT_TABLE=" + table().string(), "FAKE_MOUNT_TABLE=" + table().string(),
            "KESSA_TEST_FILESYSTEMS=" + filesystems().string(), "FAKE_MOUNT_LOG=" + log().string(),
            "FAKE_MOUNT_PROMPTS=" + prompts, "FAKE_MOUNT_EXIT=" + exitCode,
            "PASSWD=inherited-password"});
  }

  // Apart from folder_, so the mount target, the table and the log lie outside the helper's
  // private directory.
  kessa::testing::TemporaryDirectory place_;
};

TEST_F(MountHelperMountTest, MountsWithThePasswordTypedOnceAndUnmountsOnSigterm) {
  auto helper = startMounted("2");  // the fake prompts twice: only the first gets an answer
  const std::optional<std::string> line = helper->readyLine();
  ASSERT_TRUE(line) << (helper->wait(), helper->errorText());
  const kessa::Json ready = kessa::json::parse(*line);

  const std::filesystem::path record = folder_ / "native-session.json";
  // Read straight after the ready line without polling, so the record must be written before that
  // line is printed.
  const std::string text = readFile(record);
  const kessa::Json session = kessa::json::parse(text);
  EXPECT_EQ(text, session.dump());  // sorted keys, no blanks, no line feed
  EXPECT_EQ(session["port"], ready["port"]);
  EXPECT_EQ(session["share"], "Team- uid-0");
  EXPECT_EQ(session["target"], target().string());
  EXPECT_EQ(session["drive"], "drive-1");
  // The helper's own process, not the journal host's.
  EXPECT_EQ(session["pid"], helper->pid());
  EXPECT_EQ(session["transport"], "cifs");
  // The mask drops the bits that are not permissions; what remains must be exactly 0600.
  EXPECT_EQ(std::filesystem::status(record).permissions() & std::filesystem::perms::mask,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const std::string logged = readFile(log());
  // The first and last occurrence are the same place when there is just one. They would also agree
  // if there were none, so the next check proves the password is there.
  EXPECT_EQ(logged.find(kCredential), logged.rfind(kCredential));  // typed once
  EXPECT_NE(logged.find("typed " + kCredential + "\n"), std::string::npos) << logged;
  // The match stops after the port, so further mount options may follow it.
  EXPECT_NE(logged.find("argv //127.0.0.1/Team- uid-0 " + target().string() +
                        " -o username=" + session["username"].get<std::string>() +
                        ",port=" + std::to_string(ready["port"].get<int>())),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("env \n"), std::string::npos) << "a PASSWD variable reached the program";

  // The server answers the session's own user and share.
  port_ = ready["port"].get<std::uint16_t>();
  // Without smbclient only this part is left out; the unmount checks below still run.
  if (testing::smbclientInstalled()) {
    const kessa::testing::ProgramResult listed =
        testing::smbclient(port_, "ls", "Team- uid-0", session["username"].get<std::string>());
    EXPECT_EQ(listed.status, 0) << listed.output;
  }

  helper->signal(SIGTERM);
  EXPECT_EQ(helper->wait(), 0) << helper->errorText();
  // Checked after the exit, by which time both the record and the table entry have to be gone.
  EXPECT_FALSE(std::filesystem::exists(record));
  EXPECT_EQ(readFile(table()), "");  // unmounted
}

TEST_F(MountHelperMountTest, TheHelperStopsSoonAfterItsMountDisappears) {
  auto helper = startMounted();
  // The mount has to be up before the table is emptied, or there would be no disappearance to
  // notice.
  ASSERT_TRUE(helper->readyLine()) << (helper->wait(), helper->errorText());
  writeFile(table(), "");
  // Nothing else tells it to stop: ending at all shows it noticed.
  EXPECT_EQ(helper->wait(30), 0) << helper->errorText();
  EXPECT_FALSE(std::filesystem::exists(folder_ / "native-session.json"));
}

TEST_F(MountHelperMountTest, ASecondHelperOnTheSameDriveIsRefusedWhileTheFirstServes) {
  auto first = startMounted();
  // Waiting for the ready line settles which helper holds the drive; without it the two would
  // race.
  const std::optional<std::string> line = first->readyLine();
  ASSERT_TRUE(line) << (first->wait(), first->errorText());
  auto second = startMounted();
  EXPECT_EQ(second->wait(), 1);
  EXPECT_EQ(second->errorText(),
            "Native mount transport stopped: this drive is already mounted at " +
                target().string() + "\n");
  port_ = kessa::json::parse(*line)["port"].get<std::uint16_t>();
  smb::testing::RawClient probe(port_);
  // A refused second helper must leave the first one's server alone: a new connection to the first
  // port is still held open.
  EXPECT_FALSE(probe.closedWithin(0.2));  // still listening
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(), 0);
}

TEST_F(MountHelperMountTest, MountFailuresEndTheHelperWithNothingLeftBehind) {
  // A name with a leading dot counts too: the location has to be empty of hidden files as well.
  writeFile(target() / ".hidden", "x");
  auto busy = startMounted();
  EXPECT_EQ(busy->wait(), 1);
  EXPECT_EQ(busy->errorText(), "Native mount transport stopped: mount location is not empty\n");
  // Clears the way for the next start, which has to get past the check for an empty location to
  // reach the failing mount program.
  std::filesystem::remove(target() / ".hidden");

  // The fake mount program exits with 32, and that number has to appear in the helper's message
  // while the helper itself exits with 1.
  auto failing = startMounted("1", "32");
  EXPECT_EQ(failing->wait(), 1);
  EXPECT_EQ(failing->errorText(),
            "Native mount transport stopped: system mount failed (exit 32)\n");
  EXPECT_EQ(failing->restOfOutput(), "");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "native-session.json"));
}

}  // namespace
}  // namespace nativemount
