/*
 * Turns a share path into a tree on the connection. treeConnect reads the path from the message,
 * requires a known session and takes the text after the last backslash as the share name. IPC$ is
 * answered at once with a share made for this connect; other names go through the server's lookup
 * and the user's access rules. A tree is added only after those checks pass, so a refused connect
 * leaves none behind.
 */
#include "native-smb/smb/commands/TreeConnect.h"

#include <cctype>
#include <memory>
#include <string>

#include "native-smb/smb/Connection.h"
#include "native-smb/smb/Server.h"
#include "native-smb/smb/wire/LittleEndian.h"
#include "native-smb/smb/wire/ProtocolError.h"
#include "native-smb/smb/wire/Response.h"
#include "native-smb/smb/wire/Utf16.h"
#include "native-smb/smb/wire/WireReader.h"

namespace smb {
namespace {

// Share types of the reply; on the wire, never change.
constexpr std::uint8_t kDiskShare = 1;
constexpr std::uint8_t kPipeShare = 2;

bool isIpc(const std::string& name) {
  // The length test keeps the index below in range and rules out longer names that merely start
  // with IPC$.
  if (name.size() != 4) return false;
  const std::string ipc = "IPC$";
  for (std::size_t i = 0; i < 4; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != ipc[i]) return false;
  }
  return true;
}

kessa::Bytes treeConnectResponse(const Header& request, std::uint32_t treeId,
                                 std::uint8_t shareType, std::uint32_t maximalAccess) {
  kessa::Bytes reply = responseTo(request, NtStatus::kSuccess);
  // The tree id is new, so it is written into the header that was built from the request.
  storeLittle(reply, kTreeIdOffset, treeId);
  // The fixed body is 16 bytes long: 2 + 1 + 1 + 4 + 4 + 4.
  appendLittle<std::uint16_t>(reply, 16);
  reply.push_back(shareType);
  reply.push_back(0);
  appendLittle<std::uint32_t>(reply, 0);  // ShareFlags
  appendLittle<std::uint32_t>(reply, 0);  // Capabilities
  appendLittle(reply, maximalAccess);
  return reply;
}

}  // namespace

Reply treeConnect(Connection& connection, const Request& request) {
  const WireReader body(request.body);
  const std::uint16_t pathOffset = body.u16(4);
  const std::uint16_t pathLength = body.u16(6);
  const WireReader message(request.message);
  if (!message.holds(pathOffset, pathLength)) {
    throw ProtocolError("smb: the share path is not inside the message");
  }
  const std::shared_ptr<const Session> session = connection.session(request.header.sessionId);
  if (!session) return errorResponse(request.header, NtStatus::kUserSessionDeleted);

  const std::string path = fromUtf16le(message.slice(pathOffset, pathLength));
  const std::size_t slash = path.rfind('\\');
  // \\host\docs gives docs; a path without a backslash is taken whole.
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);

  if (isIpc(name)) {
    // Each IPC$ connect gets a share object of its own: no file system, nothing to write.
    auto ipc = std::make_shared<Share>();
    ipc->name = "IPC$";
    ipc->ipc = true;
    ipc->readOnly = true;
    const std::uint32_t id = connection.addTree({std::move(ipc), true});
    return treeConnectResponse(request.header, id, kPipeShare, kFullAccess);
  }
  std::shared_ptr<Share> share = connection.server().shareByName(name);
  if (!share) return errorResponse(request.header, NtStatus::kBadNetworkName);
  if (!share->mayConnect(session->user)) {
    return errorResponse(request.header, NtStatus::kAccessDenied);
  }
  // Worked out before the share is moved into the tree, since the pointer is empty after that.
  const bool readOnly = share->readOnlyFor(session->user);
  const std::uint32_t id = connection.addTree({std::move(share), readOnly});
  return treeConnectResponse(request.header, id, kDiskShare,
                             readOnly ? kReadOnlyAccess : kFullAccess);
}

}  // namespace smb
