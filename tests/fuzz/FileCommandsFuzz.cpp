// The tree and file commands of a signed-in connection fed the input as a run of requests: each
// begins with a command byte (TREE_CONNECT, CREATE, CLOSE, FLUSH, READ, WRITE, IOCTL, QUERY_INFO,
// QUERY_DIRECTORY, SET_INFO, LOCK or CHANGE_NOTIFY, chosen by its value), a tree byte (the disk
// share, IPC$ or an unknown tree), a two-byte little-endian body length, then the body. Each
// request gets a proper header, so the fuzzer works on the bodies: names, offsets, lengths,
// patterns and file ids. The file system lives in memory, has named streams, and starts empty but
// for one folder and one file.
#include <sys/socket.h>

#include "native-smb/smb/Connection.h"
#include "native-smb/smb/Server.h"
#include "native-smb/smb/commands/CompoundChain.h"
#include "native-smb/smb/commands/Dispatch.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/ProtocolError.h"
#include "tests/fuzz/FuzzTarget.h"
#include "tests/fuzz/MemoryFilesystem.h"

namespace {

constexpr smb::Command kCommands[] = {
    smb::Command::kTreeConnect, smb::Command::kCreate,    smb::Command::kClose,
    smb::Command::kFlush,       smb::Command::kRead,      smb::Command::kWrite,
    smb::Command::kIoctl,       smb::Command::kQueryInfo, smb::Command::kQueryDirectory,
    smb::Command::kSetInfo,     smb::Command::kLock,      smb::Command::kChangeNotify};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto files = std::make_shared<fuzz::MemoryFilesystem>();
  static smb::Server server("LUMA", smb::dispatchChain);
  static const bool once = [] {
    server.addUser("kessa", "fuzz");
    server.share("kessa", files);
    return true;
  }();
  (void)once;
  files->reset();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  kessa::UniqueFd peer(pair[1]);
  const std::shared_ptr<smb::Connection> handle = server.connectionOn(kessa::UniqueFd(pair[0]));
  smb::Connection& connection = *handle;
  connection.negotiated().dialect = 0x0302;
  connection.putSession(1, smb::Session{"kessa", {}, {}});
  const std::uint32_t disk = connection.addTree({server.shareByName("kessa"), false});
  auto ipc = std::make_shared<smb::Share>();
  ipc->name = "IPC$";
  ipc->ipc = true;
  const std::uint32_t pipes = connection.addTree({ipc, true});

  kessa::ByteView rest(data, size);
  std::uint64_t messageId = 0;
  while (rest.size() >= 4) {
    const smb::Command command = kCommands[rest[0] % std::size(kCommands)];
    const std::uint32_t trees[] = {disk, pipes, 99};
    const std::uint32_t tree = trees[rest[1] % 3];
    const std::size_t length = std::min<std::size_t>(rest[2] | (rest[3] << 8), rest.size() - 4);
    kessa::Bytes message = {0xFE, 'S', 'M', 'B', 64, 0};
    smb::appendLittle<std::uint16_t>(message, 512);  // CreditCharge: enough for any READ
    smb::appendLittle<std::uint32_t>(message, 0);
    smb::appendLittle(message, static_cast<std::uint16_t>(command));
    smb::appendLittle<std::uint16_t>(message, 1);
    smb::appendLittle<std::uint32_t>(message, 0);  // Flags
    smb::appendLittle<std::uint32_t>(message, 0);  // NextCommand
    smb::appendLittle(message, messageId++);
    smb::appendLittle<std::uint32_t>(message, 0);
    smb::appendLittle(message, tree);
    smb::appendLittle<std::uint64_t>(message, 1);  // SessionId
    message.resize(64, 0);
    smb::appendBytes(message, rest.subspan(4, length));
    rest = rest.subspan(4 + length);
    try {
      smb::dispatch(connection, message);
    } catch (const smb::ProtocolError&) {
      break;  // the connection would end here
    }
  }
  // The client leaves: the connection ends its waiting requests and releases its locks.
  peer.reset();
  connection.serve();
  return 0;
}
