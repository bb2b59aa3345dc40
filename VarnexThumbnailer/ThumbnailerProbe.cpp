#include "VarnexThumbnailer/ThumbnailerProbe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

namespace varnex::thumbnailer {
namespace {

bool startsWith(kessa::ByteView content, std::string_view prefix) {
  return content.size() >= prefix.size() &&
         std::string_view(reinterpret_cast<const char*>(content.data()), prefix.size()) == prefix;
}

kessa::Bytes forgedImage(int width, int height, std::size_t pixelBytes) {
  // Sized first and filled in place: GCC 12 at -O3 warns falsely about growing a short vector.
  kessa::Bytes out(5 + pixelBytes, 0xff);
  out[0] = static_cast<std::uint8_t>(helper::Kind::image);
  out[1] = static_cast<std::uint8_t>(width >> 8);
  out[2] = static_cast<std::uint8_t>(width);
  out[3] = static_cast<std::uint8_t>(height >> 8);
  out[4] = static_cast<std::uint8_t>(height);
  return out;
}

bool render(const helper::RenderRequest& request, const helper::FrameChannel& channel) {
  if (request.ranged) return false;
  if (startsWith(request.content, "probe:hang")) {
    for (;;) ::pause();
  }
  if (startsWith(request.content, "probe:forge-count")) {
    channel.send(forgedImage(10, 10, 10 * 10 * 4 - 1));
    return true;
  }
  if (startsWith(request.content, "probe:forge-441")) {
    channel.send(forgedImage(441, 1, 441 * 4));
    return true;
  }
  return false;
}

int errnoOf(int result) { return result < 0 ? errno : 0; }

helper::ProbeReport probe() {
  helper::ProbeReport report;
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  report.socketErrno = errnoOf(socket);
  if (socket >= 0) ::close(socket);
  const std::string path = "/tmp/varnex-thumbnailer-probe-" + std::to_string(::getpid());
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT, 0600);
  report.openErrno = errnoOf(file);
  if (file >= 0) {
    ::close(file);
    ::unlink(path.c_str());
  }
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  report.execErrno = errnoOf(::execve(program, argv, nullptr));
  return report;
}

}  // namespace

ProbeHooks probeHooks() { return ProbeHooks{render, probe}; }

}  // namespace varnex::thumbnailer
