// The decoding helper's loop fed any byte stream from the app's end of its socket, as a hostile
// or broken app could write it: length-prefixed frames holding render requests, whole or ranged,
// and the block replies of ranged renders, decoded by the real decoders. The loop must end (at
// the end of the stream, or at the first frame out of the rules) without crashing, and every
// frame it writes back must be one the app accepts: a block request within the limits, an image
// of 1 to 440 pixels a side with exactly its pixel bytes, or a none.
#include <sys/socket.h>

#include <cstdlib>
#include <thread>

#include "VarnexKessa/previews/FrameChannel.h"
#include "VarnexKessa/previews/HelperFrames.h"
#include "VarnexKessa/previews/PreviewDecoding.h"
#include "VarnexThumbnailer/HelperServer.h"
#include "platform/UniqueFd.h"
#include "tests/fuzz/FuzzTarget.h"

namespace helper = varnex::helper;

#if defined(__SANITIZE_ADDRESS__) || (defined(__has_feature) && __has_feature(address_sanitizer))
// fontconfig keeps its configuration until exit on purpose.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = (varnex::PreviewDecoding::initialise(), true);
  (void)ready;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  kessa::UniqueFd app(pair[0]), theirs(pair[1]);
  // The app's side: writes the input and ends its stream, and reads every reply.
  std::thread writer([&] {
    std::size_t sent = 0;
    while (sent < size) {
      const ssize_t wrote = ::send(app.get(), data + sent, size - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    ::shutdown(app.get(), SHUT_WR);
  });
  std::thread reader([&] {
    const helper::FrameChannel channel(app.get());
    kessa::Bytes body;
    while (channel.receive(body, helper::kMaxBody) == helper::FrameChannel::Outcome::frame) {
      const helper::HelperMessage message = helper::readHelperMessage(body);
      if (std::holds_alternative<helper::Invalid>(message) ||
          std::holds_alternative<helper::ProbeReport>(message)) {
        std::abort();
      }
    }
  });
  const int status = varnex::thumbnailer::serve(theirs.get());
  if (status != 0 && status != 2) std::abort();
  // The helper's end closes: the reader sees the end of the replies, the writer's sends fail.
  ::shutdown(theirs.get(), SHUT_RDWR);
  writer.join();
  reader.join();
  return 0;
}
