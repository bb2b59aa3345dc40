// The local-history control socket with real Unix sockets: the app's client against the host's
// server, raw peers that send what no client would, and a peer of another user.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "KessaCore/drive/HistoryControlResponse.h"
#include "KessaCore/drive/LocalHistoryControl.h"
#include "KessaCore/drive/LocalHistoryControlServer.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Cancelled.h"
#include "platform/Sha256.h"
#include "platform/UniqueFd.h"
#include "tests/support/Eventually.h"
#include "tests/support/Files.h"
#include "tests/support/RawFrame.h"
#include "tests/support/TemporaryDirectory.h"

namespace kessa {
namespace {

using Control = LocalHistoryControl;

// Runs restores over a socket whose path depends on the drive folder and the runtime folder, both
// private to each test. Most tests start a server with a small handler and call Control::restore,
// which sends a request and returns the entry or throws the failure. Others go below the client:
// connectTo and exchange send hand-made frames, a forked child connects as another user, and a
// thread plays the host to feed the client odd replies. The builders for entries and requests give
// fixed values, so two separately built ones compare equal.
FileEntry file(std::string path, std::string head = "local:1") {
  return FileEntry{.drive = "drive",
                   .path = std::move(path),
                   .inode = "inode",
                   .kind = "file",
                   .head = std::move(head),
                   .size = 3,
                   .modified = 1700000000,
                   .mode = std::nullopt,
                   .xattrs = std::nullopt};
}

// The current entry has head "cloud-2" and the version to bring back has "local:1", both at
// /notes.txt. The fixed id lets a test compare what the handler received with a second call of
// this function.
LocalHistoryRestore request() {
  return LocalHistoryRestore{.id = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"),
                             .identity = std::string(64, 'a'),
                             .expected = file("/notes.txt", "cloud-2"),
                             .version = file("/notes.txt", "local:1")};
}

// Gives back an empty descriptor when the connection fails, and the unused socket is closed on the
// way out.
UniqueFd connectTo(const std::filesystem::path& path) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un address = Control::address(path);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return UniqueFd();
  }
  Control::configure(socket.get());
  return socket;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error that the assertion reports; without it
// SIGPIPE could end the whole test process.
void writeAll(int descriptor, ByteView bytes) {
  ASSERT_EQ(::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// A socket file bound and then abandoned, as a host that exited leaves it.
void abandonSocket(const std::filesystem::path& path, mode_t mode) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  const sockaddr_un address = Control::address(path);
  // bind creates the file, and closing the descriptor at the end of this function does not remove
  // it. What stays is a name nobody listens on, since listen was never called.
  ASSERT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Set after bind, because the mode bind gives the file depends on the process's umask.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// Returns the failure the body throws so that its status and message can both be checked.
// Exceptions of other types pass through. If nothing is thrown, the test is marked failed and the
// result has status -1 and no message.
template <class Body>
KessaFailure failureOf(Body body) {
  try {
    body();
  } catch (const KessaFailure& failure) {
    return failure;
  }
  ADD_FAILURE() << "no failure";
  return KessaFailure(-1, "");
}

class LocalHistoryControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A runtime folder others may pass through, so a peer of another user can reach a socket.
    char pattern[] = "/tmp/kessa-runtime-XXXXXX";
    // mkdtemp writes the chosen name back into pattern and makes the folder with mode 0700, which
    // is why it is opened up to 0711 afterwards.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    ::chmod(runtime_.c_str(), 0711);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string now, because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    if (old != nullptr) oldRuntime_ = old;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    // The folder has to exist before its path can be resolved; std::filesystem::canonical throws
    // for a missing one.
    std::filesystem::create_directories(resource_);
  }
  void TearDown() override {
    // The environment belongs to the whole process, so the old value goes back for later tests,
    // and a variable that was unset becomes unset again.
    if (oldRuntime_) {
      ::setenv("XDG_RUNTIME_DIR", oldRuntime_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::filesystem::remove_all(runtime_);
  }

  // Worked out anew on each call, so it follows a change of XDG_RUNTIME_DIR within a test.
  std::filesystem::path socket() const { return Control::socketPath(resource_); }

  // Sends raw bytes to the server and returns the reply it decoded, or none when it closed.
  std::optional<HistoryControlResponse> exchange(ByteView bytes) {
    UniqueFd peer = connectTo(socket());
    writeAll(peer.get(), bytes);
    try {
      return HistoryControlResponse::fromJson(json::parse(Control::receive(peer.get())));
    } catch (const KessaFailure&) {
      return std::nullopt;
    }
  }

  // Must stay above resource_, whose initial value is built from it.
  testing::TemporaryDirectory folder_;
  const std::filesystem::path resource_ = folder_ / "drive";
  std::filesystem::path runtime_;
  std::optional<std::string> oldRuntime_;
};

TEST_F(LocalHistoryControlTest, TheSocketPathNamesTheUserAndTheResolvedFolder) {
  // 32 hex digits are the first 16 bytes of the hash, taken over the resolved path so that
  // different spellings of one folder agree.
  const std::string digest =
      Sha256::hex(std::filesystem::canonical(resource_).string()).substr(0, 32);
  EXPECT_EQ(socket(),
            runtime_ / ("varnex-history-" + std::to_string(::geteuid()) + "-" + digest + ".sock"));
  std::filesystem::create_directory_symlink(resource_, folder_ / "link");
  EXPECT_EQ(Control::socketPath(folder_ / "link"), socket());
  // The path goes through the link, back up and down into the real folder, and must still lead to
  // the same socket as the plain path.
  EXPECT_EQ(Control::socketPath(folder_ / "link" / ".." / "drive"), socket());
  ::unsetenv("XDG_RUNTIME_DIR");
  // Without a runtime folder in the environment the socket goes to /tmp; TearDown puts the
  // variable back.
  EXPECT_EQ(socket().parent_path(), "/tmp");
}

TEST_F(LocalHistoryControlTest, AnAddressMustFitWithItsTerminatingZero) {
  // A slash and 102 letters are 103 bytes, 104 with the terminating zero, and still fit. One
  // letter more makes 105 and is refused, although Linux itself has room for 108.
  EXPECT_NO_THROW(Control::address("/" + std::string(102, 'a')));
  const KessaFailure failure = failureOf([] { Control::address("/" + std::string(103, 'a')); });
  EXPECT_EQ(failure.status(), KessaFailure::kInvalidInput);
  EXPECT_EQ(failure.message(), "Invalid drive control address.");
}

TEST_F(LocalHistoryControlTest, ARestoreReachesTheHandlerAndItsEntryComesBack) {
  // Carries the request out of the handler. A promise takes a value only once, so this server can
  // serve a single restore.
  std::promise<LocalHistoryRestore> received;
  LocalHistoryControlServer server(resource_, [&](const LocalHistoryRestore& asked, auto) {
    received.set_value(asked);
    return file("/notes.txt", "local:9");
  });
  // Only the owner may read or write the socket file; the mask drops any bits beyond the
  // permissions.
  EXPECT_EQ(testing::modeOf(socket()) & 0777, 0600u);
  EXPECT_EQ(Control::restore(resource_, request()), file("/notes.txt", "local:9"));
  EXPECT_EQ(received.get_future().get(), request());
}

TEST_F(LocalHistoryControlTest, TheHandlersFailureReachesTheApp) {
  LocalHistoryControlServer server(resource_, [](const LocalHistoryRestore&, auto) -> FileEntry {
    throw KessaFailure(KessaFailure::kRefused,
                       "This restore request belongs to another account or drive.");
  });
  const KessaFailure failure = failureOf([&] { Control::restore(resource_, request()); });
  EXPECT_EQ(failure.status(), KessaFailure::kRefused);
  EXPECT_EQ(failure.message(), "This restore request belongs to another account or drive.");
  // The failure crossed the socket, yet it must not be marked as remote.
  EXPECT_FALSE(failure.remote());
}

TEST_F(LocalHistoryControlTest, TheServerAnswersWhatNoClientWouldSend) {
  LocalHistoryControlServer server(
      resource_, [](const LocalHistoryRestore&, auto) { return file("/notes.txt"); });
  // Still well-formed JSON, so this case gets past parsing and fails on the absent member.
  Json lacking = request().toJson();
  lacking.erase("version");
  const std::string missing = lacking.dump();
  // As long as a body may be, so it passes the size check and fails only when read as JSON.
  const std::string largest(Control::kMaximumBody, ' ');
  struct Case {
    const char* name;
    Bytes bytes;
    std::int64_t status;
    std::string message;
  };
  // rawFrame takes the announced size and the body separately. The 524289 case sends no body at
  // all, so its reply shows that the server judges the announced size without waiting for the
  // bytes.
  const Case cases[] = {
      {"an empty frame", testing::rawFrame(0, ""), 400, "Invalid restore request size."},
      {"524289 bytes", testing::rawFrame(Control::kMaximumBody + 1, ""), 400,
       "Invalid restore request size."},
      {"524288 blanks", testing::rawFrame(Control::kMaximumBody, largest), 400,
       "Could not read this restore request."},
      {"no version", testing::rawFrame(missing.size(), missing), 400,
       "Could not read this restore request."},
      {"not JSON", testing::rawFrame(1, "{"), 400, "Could not read this restore request."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = exchange(c.bytes);
    // exchange returns nothing when receiving or decoding fails, and a reply is needed before its
    // fields are read.
    ASSERT_TRUE(reply.has_value()) << "closed without a reply";
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->message, c.message);
    EXPECT_FALSE(reply->entry.has_value());
  }
  // One server took all the bad frames in turn and must still serve an ordinary client.
  EXPECT_EQ(Control::restore(resource_, request()), file("/notes.txt")) << "the server stopped";
}

TEST_F(LocalHistoryControlTest, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the peer as another user (uid 65534)";
  LocalHistoryControlServer server(
      resource_, [](const LocalHistoryRestore&, auto) { return file("/notes.txt"); });
  // Let the other user reach the socket, so only the peer check stands in the way.
  ASSERT_EQ(::chmod(socket().c_str(), 0666), 0);
  // The path and address are prepared before the fork, as building them in the child would need
  // more than system calls.
  const std::string path = socket().string();
  const sockaddr_un address = Control::address(path);
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls from here: the parent has threads.
    ::close(channel[0]);
    // The group goes first: once the user id is no longer root, the process may not change its
    // group. Each exit code from 2 to 4 names the step that failed, and the parent prints it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int peer = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::_exit(3);
    }
    std::uint8_t buffer[512];
    ssize_t total = 0;
    // Reads until the server closes, an error occurs or the buffer is full; at 512 bytes the
    // remaining length is 0, so read returns 0 and the loop ends.
    for (;;) {
      const ssize_t got = ::read(peer, buffer + total, sizeof buffer - total);
      if (got <= 0) break;
      total += got;
    }
    if (::write(channel[1], buffer, total) != total) ::_exit(4);
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string reply;
  char buffer[512];
  // Ends when no writer is left. The parent closed its own copy of the writing end first, or this
  // loop would wait forever.
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    reply.append(buffer, got);
  ::close(channel[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  // Four bytes of frame header come before the JSON, so a reply must be longer than that for
  // substr(4) to leave something to parse.
  ASSERT_GT(reply.size(), 4u);
  EXPECT_EQ(json::parse(reply.substr(4)),
            (Json{{"status", 403},
                  {"message", "The drive control connection belongs to another user."}}));
}

TEST_F(LocalHistoryControlTest, AFifthConnectionIsClosedAtOnce) {
  LocalHistoryControlServer server(
      resource_, [](const LocalHistoryRestore&, auto) { return file("/notes.txt"); });
  std::vector<UniqueFd> holding;
  // These connections send nothing and so keep their places taken until they are closed below.
  for (int i = 0; i < LocalHistoryControlServer::kMaximumClients; ++i) {
    holding.push_back(connectTo(socket()));
  }
  // Let the server accept the four before the fifth arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  UniqueFd fifth = connectTo(socket());
  const auto started = std::chrono::steady_clock::now();
  std::uint8_t byte = 0;
  // A result of 0 means the peer closed the connection; an error or time-out would give -1.
  EXPECT_EQ(::recv(fifth.get(), &byte, 1, 0), 0) << "the fifth was not closed";
  // A fifth that waited for a place would wait for a held one's time-out at the least.
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(LocalHistoryControl::kTimeoutSeconds / 2));
  // Destroying the descriptors closes the connections, which is what frees the places.
  holding.clear();
  // The freed places come back once their threads have seen the ends.
  EXPECT_TRUE(testing::eventually([&] {
    // A restore may still be turned away while the places are being freed, so a failure here means
    // try again, not a failed test.
    try {
      return Control::restore(resource_, request()) == file("/notes.txt");
    } catch (const KessaFailure&) {
      return false;
    }
  })) << "a freed place is not served";
}

TEST_F(LocalHistoryControlTest, AStaleSocketIsReplacedAndAnythingElseIsLeft) {
  abandonSocket(socket(), 0600);
  {
    LocalHistoryControlServer server(
        resource_, [](const LocalHistoryRestore&, auto) { return file("/notes.txt"); });
    EXPECT_EQ(Control::restore(resource_, request()), file("/notes.txt"));
  }
  // symlink_status looks at the name itself without following a link, so nothing at all may remain
  // once the server is gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket())));

  // Puts something at the socket's path, expects the server's constructor to throw, and checks
  // that the thing is still there. It is then removed so the next case starts with a free path.
  const auto refuse = [&](const char* name, const std::function<void()>& make) {
    SCOPED_TRACE(name);
    make();
    const KessaFailure failure = failureOf([&] {
      LocalHistoryControlServer server(
          resource_, [](const LocalHistoryRestore&, auto) { return file("/notes.txt"); });
    });
    EXPECT_EQ(failure.status(), KessaFailure::kRefused);
    EXPECT_EQ(failure.message(), "Cannot replace an unowned drive control address.");
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(socket())));
    std::filesystem::remove(socket());
  };
  refuse("a regular file", [&] { testing::writeFile(socket(), "x"); });
  // Differs from the socket replaced above only in its group bits, 0660 against 0600, and that is
  // enough for a refusal.
  refuse("a socket of mode 0660", [&] { abandonSocket(socket(), 0660); });
  refuse("a socket of another user", [&] {
    // Same mode as the socket that was replaced, which leaves the owner as the difference.
    abandonSocket(socket(), 0600);
    testing::giveToNobody(socket());
  });
}

TEST_F(LocalHistoryControlTest, ClosingAnOldServerLeavesTheNewOnesSocket) {
  auto handler = [](const LocalHistoryRestore&, auto) { return file("/notes.txt"); };
  auto old = std::make_unique<LocalHistoryControlServer>(resource_, handler);
  // Takes over the path while the old server is still alive, so the old one later shuts down with
  // a socket at that path that is not its own.
  LocalHistoryControlServer newer(resource_, handler);
  old.reset();
  EXPECT_EQ(Control::restore(resource_, request()), file("/notes.txt"));
}

TEST_F(LocalHistoryControlTest, TheClientChecksTheReply) {
  struct Case {
    const char* name;
    Json reply;
    std::int64_t status;
    std::string message;
  };
  // A reply with a status becomes a failure with that status, using the client's own text if no
  // message came. A reply without one must hold an entry for the path asked for, /notes.txt;
  // another path or no entry gives 422.
  const Case cases[] = {
      {"a failure", Json{{"status", 409}, {"message", "Busy."}}, 409, "Busy."},
      {"a failure without a message", Json{{"status", 500}}, 500,
       "Could not restore this version."},
      {"another path", Json{{"entry", file("/other.txt").toJson()}}, 422,
       "The restored file identity could not be verified."},
      {"no entry", Json::object(), 422, "The restored file identity could not be verified."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A stand-in host that answers with the case's reply.
    UniqueFd listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = Control::address(socket());
    ASSERT_EQ(::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
              0);
    ASSERT_EQ(::chmod(socket().c_str(), 0600), 0);
    // Listening starts before the client runs, so its connection can queue even if the thread has
    // not reached accept yet.
    ASSERT_EQ(::listen(listening.get(), 1), 0);
    // The host needs its own thread because restore blocks the test's thread until the reply
    // arrives.
    std::thread host([&] {
      UniqueFd peer(::accept(listening.get(), nullptr, nullptr));
      Control::receive(peer.get());
      Control::send(bytesOf(c.reply.dump()), peer.get());
    });
    const KessaFailure failure = failureOf([&] { Control::restore(resource_, request()); });
    // The thread uses this round's socket and case by reference, so it must finish before either
    // goes out of scope.
    host.join();
    EXPECT_EQ(failure.status(), c.status);
    EXPECT_EQ(failure.message(), c.message);
    // Closing the listener leaves the file behind, and the next round's bind would fail on an
    // existing name.
    std::filesystem::remove(socket());
  }
}

TEST_F(LocalHistoryControlTest, WithoutARunningHostTheAppIsToldToReconnect) {
  // Here there is no socket file at all. The abandoned socket below has a file but no listener,
  // and the app gets a different message for it.
  EXPECT_EQ(failureOf([&] { Control::restore(resource_, request()); }).message(),
            "Reconnect this drive with the current app before restoring a local version.");
  abandonSocket(socket(), 0600);
  const KessaFailure failure = failureOf([&] { Control::restore(resource_, request()); });
  EXPECT_EQ(failure.status(), KessaFailure::kUnavailable);
  EXPECT_EQ(failure.message(), "Reconnect this drive before restoring a local version.");
}

TEST_F(LocalHistoryControlTest, StoppingEndsTheWaitAndClosingStopsTheHandler) {
  // Set on the server's side and read by the test's thread, so both flags are atomic.
  std::atomic<bool> handlerRunning = false;
  std::atomic<bool> handlerStopped = false;
  LocalHistoryControlServer server(
      resource_, [&](const LocalHistoryRestore&, std::stop_token stop) -> FileEntry {
        handlerRunning = true;
        while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        handlerStopped = true;
        throw Cancelled();
      });
  // The caller's own stop, separate from the token passed to the handler: stopping the wait and
  // stopping the handler are tested one after the other.
  std::stop_source stopping;
  auto waiting = std::async(std::launch::async,
                            [&] { Control::restore(resource_, request(), stopping.get_token()); });
  // The caller's stop must come while the server runs its request.
  EXPECT_TRUE(testing::eventually([&] { return handlerRunning.load(); }, 60));
  stopping.request_stop();
  // The handler runs until stopped, so only the caller's stop can end the wait; the limit is a
  // hang's.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // get rethrows what the restore threw in the other thread.
  EXPECT_THROW(waiting.get(), Cancelled);
  server.close();
  // Read directly after close with no waiting, so close may return only once the handler has seen
  // its stop and ended.
  EXPECT_TRUE(handlerStopped);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket())));
}

}  // namespace
}  // namespace kessa
