// Both ends of the local-history control socket fed the input as what arrives on the socket:
// one frame read as the host reads it, its body decoded as a restore request and as a reply.
// Any bytes must give values, KessaFailure or DecodingError, never a crash.
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "KessaCore/drive/HistoryControlResponse.h"
#include "KessaCore/drive/LocalHistoryControl.h"
#include "KessaCore/records/KessaFailure.h"
#include "platform/Json.h"
#include "platform/UniqueFd.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  kessa::UniqueFd reader(ends[0]);
  kessa::UniqueFd writer(ends[1]);
  // Written from another thread: the input may exceed the socket's buffer.
  std::thread feeding([&] {
    std::size_t sent = 0;
    while (sent < size) {
      const ssize_t wrote = ::send(writer.get(), data + sent, size - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    ::shutdown(writer.get(), SHUT_WR);
  });
  try {
    const kessa::Bytes body = kessa::LocalHistoryControl::receive(reader.get());
    const kessa::Json value = kessa::json::parse(body);
    try {
      kessa::LocalHistoryRestore::fromJson(value);
    } catch (const kessa::DecodingError&) {
    }
    kessa::HistoryControlResponse::fromJson(value);
  } catch (const kessa::KessaFailure&) {
  } catch (const kessa::DecodingError&) {
  }
  reader.reset();  // ends a feed still waiting on a full buffer
  feeding.join();
  return 0;
}
