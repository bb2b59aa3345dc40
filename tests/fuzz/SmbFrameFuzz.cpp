// The request loop of one connection fed the input as what arrives on its socket: frames read,
// chains dispatched, replies written back. The first input byte picks the connection's state:
// fresh, or negotiated at 2.1 or 3.0.2 (so the credit checks run), and with or without a
// signed-in session 1 (so the handlers behind the session check run, IPC$ and its pipe
// included).
#include <sys/socket.h>

#include "native-smb/smb/Connection.h"
#include "native-smb/smb/Server.h"
#include "native-smb/smb/commands/CompoundChain.h"
#include "tests/fuzz/FuzzTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static smb::Server server("LUMA", smb::dispatchChain);
  static const bool once = [] {
    server.addUser("kessa", "fuzz");
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  kessa::UniqueFd peer(pair[1]);
  auto connection = server.connectionOn(kessa::UniqueFd(pair[0]));
  const std::uint16_t dialects[] = {0, 0x0210, 0x0302};
  connection->negotiated().dialect = dialects[data[0] % 3];
  if ((data[0] / 3) % 2 == 1) {
    const kessa::Bytes key(16, 0x5A);
    connection->putSession(1, smb::Session{"kessa", key, key});
  }
  // Inputs are far smaller than the socket's buffer, so this never blocks.
  if (::send(peer.get(), data + 1, size - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(size - 1)) {
    return 0;
  }
  ::shutdown(peer.get(), SHUT_WR);
  connection->serve();  // ends at the end of the input, or at the first malformed frame
  return 0;
}
