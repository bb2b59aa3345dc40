/*
 * Runs each preview as a request and reply with a separate process, taken from a fixed set of
 * slots. decode() and decodeRanged() differ in what they put in the request, the whole content or
 * just a size with a source to read from, and both go on to render(). render() takes a slot, makes
 * sure it has a live process, talks to it over a socket pair and gives the slot back, emptied by
 * end() unless an image reply came. A slot belongs to one render between take() and giveBack(),
 * which is why the conversation needs no lock.
 */
#include "VarnexKessa/previews/HelperDecoder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "VarnexKessa/app/InstallLayout.h"
#include "VarnexKessa/previews/FrameChannel.h"
#include "VarnexKessa/previews/HelperFrames.h"
#include "VarnexKessa/previews/RangeSource.h"
#include "VarnexKessa/previews/SteadyDeadline.h"

extern char** environ;

namespace varnex {
namespace {

// The helper finds its socket here (docs/thumbnail-helper.md).
constexpr int kHelperSocket = 3;
// How long a helper may take to end a ranged render once its request stopped.
constexpr double kStoppedGraceSeconds = 0.5;

// 2.5 s becomes 2500. Negative times become 0, and the upper bound stays below 2^32, so the cast
// cannot overflow.
std::uint32_t millisecondsOf(double seconds) {
  return static_cast<std::uint32_t>(std::clamp(seconds * 1000.0, 0.0, 4.0e9));
}

}  // namespace

std::filesystem::path HelperDecoder::installed() {
  return InstallLayout::ofThisProgram().helpers() / "VarnexThumbnailer";
}

HelperDecoder::HelperDecoder(Options options) : options_(std::move(options)) {
  kessa::MutexLock lock(mutex_);
  // The slots begin as blank Helpers with pid -1. At least one is made even for a count of 0 or
  // less, as take() would otherwise wait until it is stopped.
  idle_.resize(static_cast<std::size_t>(std::max(1, options_.helpers)));
}

HelperDecoder::~HelperDecoder() {
  std::vector<Helper> helpers;
  {
    kessa::MutexLock lock(mutex_);
    // The slots are moved out first because end() takes mutex_ itself. Just the idle ones are
    // found here, so renders must have returned before the decoder goes.
    helpers = std::move(idle_);
  }
  for (Helper& helper : helpers) end(helper);
}

std::optional<HelperDecoder::Helper> HelperDecoder::take(const std::stop_token& stop) {
  kessa::MutexLock lock(mutex_);
  if (!lock.wait(freed_, stop, [&]() REQUIRES(mutex_) { return !idle_.empty(); })) {
    return std::nullopt;
  }
  // Takes the slot given back last, so renders that do not overlap keep using one process and the
  // other slots stay unstarted.
  Helper helper = std::move(idle_.back());
  idle_.pop_back();
  return helper;
}

void HelperDecoder::giveBack(Helper helper) {
  kessa::MutexLock lock(mutex_);
  idle_.push_back(std::move(helper));
  freed_.notify_one();
}

bool HelperDecoder::start(Helper& helper) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  // `theirs` closes when start() returns. If the app kept that end open, a helper's exit would not
  // show as a closed connection on `mine`.
  kessa::UniqueFd mine(pair[0]), theirs(pair[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 leaves the copy without close-on-exec: the helper inherits exactly this socket.
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), kHelperSocket);
  // Nothing else of the app's reaches the helper, even a descriptor opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, kHelperSocket + 1);
  const std::string program = options_.program.string();
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  // The slot is filled in after the spawn has succeeded, so a failed start leaves it blank and
  // both sockets close by themselves.
  helper.pid = pid;
  helper.socket = std::move(mine);
  kessa::MutexLock lock(mutex_);
  running_.push_back(pid);
  return true;
}

void HelperDecoder::end(Helper& helper, bool reaped) {
  if (helper.pid > 0) {
    // A process that was already reaped must not be signalled, since the system may have given its
    // pid to another one.
    if (!reaped) {
      ::kill(helper.pid, SIGKILL);
      while (::waitpid(helper.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    kessa::MutexLock lock(mutex_);
    std::erase(running_, helper.pid);
  }
  // Makes the slot blank again, which tells the next render to start a new process.
  helper.pid = -1;
  helper.socket.reset();
}

std::vector<pid_t> HelperDecoder::helperPidsForTesting() const {
  kessa::MutexLock lock(mutex_);
  return running_;
}

std::optional<QImage> HelperDecoder::decode(kessa::ByteView data, const PreviewType&,
                                            std::string_view fileExtension, double seconds,
                                            std::stop_token stop) {
  // Content above the limit is turned down before a slot is taken or the request is built.
  if (data.size() > static_cast<std::size_t>(helper::kMaxContent)) return std::nullopt;
  helper::RenderRequest request;
  request.milliseconds = millisecondsOf(seconds);
  request.extension = fileExtension;
  request.content = data;
  return render(helper::encodeRequest(request), nullptr, seconds, stop);
}

std::optional<QImage> HelperDecoder::decodeRanged(RangeSource& source, const PreviewType&,
                                                  std::string_view fileExtension, double seconds,
                                                  std::stop_token stop) {
  helper::RenderRequest request;
  request.ranged = true;
  request.milliseconds = millisecondsOf(seconds);
  request.extension = fileExtension;
  // The size goes in place of the content; the helper then asks for the blocks it wants.
  request.size = source.size();
  return render(helper::encodeRequest(request), &source, seconds, stop);
}

std::optional<QImage> HelperDecoder::render(kessa::ByteView request, RangeSource* source,
                                            double seconds, std::stop_token stop) {
  // Once a slot is taken, the code below has no early return: each path has to reach giveBack(),
  // or the slot would be lost to later renders.
  std::optional<Helper> taken = take(stop);
  if (!taken) return std::nullopt;
  Helper& helper = *taken;
  std::optional<QImage> result;
  bool healthy = false;
  // A helper that died while idle is noticed here and replaced before the render.
  if (helper.pid > 0 && ::waitpid(helper.pid, nullptr, WNOHANG) != 0) end(helper, true);
  // If the start fails, the render gives none and the blank slot goes back, so the next render
  // tries again.
  if (helper.pid > 0 || start(helper)) {
    const helper::FrameChannel channel(helper.socket.get());
    // The helper is told `seconds` and the app waits longer: with 5 s and a grace of 1 s, the
    // deadline is 6 s away. One deadline covers the whole exchange, and block requests do not
    // extend it.
    auto deadline = steadyIn(seconds + options_.graceSeconds);
    std::stop_token watched = stop;
    kessa::Bytes body, block;
    if (channel.send(request, deadline, watched) == helper::FrameChannel::Outcome::frame) {
      for (;;) {
        const helper::FrameChannel::Outcome got =
            channel.receive(body, helper::kMaxBody, deadline, watched);
        // A stopped ranged render has its source cancelled: the helper's next block request
        // gets an empty reply and it answers soon, so it is given a moment to rather than being
        // replaced. A whole render cannot be told to stop, so its helper is.
        if (got == helper::FrameChannel::Outcome::stopped && source) {
          // A stop request stays set on its token, so receive() would return `stopped` at once
          // each time if the token were still watched. The min() lets the grace shorten the
          // deadline but not lengthen it.
          watched = {};
          deadline = std::min(deadline, steadyIn(kStoppedGraceSeconds));
          continue;
        }
        if (got != helper::FrameChannel::Outcome::frame) break;
        helper::HelperMessage message = helper::readHelperMessage(body);
        if (auto* asked = std::get_if<helper::BlockRequest>(&message)) {
          // A whole render already sent its content, so a block request here breaks the protocol
          // and costs the helper its process.
          if (!source) break;
          block.resize(static_cast<std::size_t>(asked->count));
          const std::int64_t got = source->copy(block.data(), asked->offset, asked->count);
          // Sent without the stop token, because a reply cut off halfway would put the stream out
          // of step and spoil the graceful end of a stopped render. A copy that gave 0 becomes an
          // empty reply.
          if (channel.send(helper::encodeBlockReply(
                               kessa::ByteView(block.data(), static_cast<std::size_t>(got))),
                           deadline) != helper::FrameChannel::Outcome::frame) {
            break;
          }
          continue;
        }
        if (auto* reply = std::get_if<helper::ImageReply>(&message)) {
          result = std::move(reply->image);
          // What counts is that an image reply came, not what its image holds, so the process is
          // kept for the next render.
          healthy = true;
        }
        break;
      }
    }
  }
  // Runs before giveBack(), as another render may take the slot at once. It also covers a request
  // or reply cut short, after which the socket cannot be used again.
  if (!healthy) end(helper);
  giveBack(std::move(helper));
  return result;
}

}  // namespace varnex
