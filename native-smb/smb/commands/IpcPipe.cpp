/*
 * Connects SMB file handles to a SrvsvcPipe. Opening creates an OpenFile that owns its pipe and
 * registers it with the connection; later writes and reads go to that pipe and their results are
 * wrapped in the ordinary WRITE and READ replies.
 */
#include "native-smb/smb/commands/IpcPipe.h"

#include <cctype>
#include <memory>

#include "native-smb/smb/Connection.h"
#include "native-smb/smb/Server.h"
#include "native-smb/smb/commands/Create.h"
#include "native-smb/smb/commands/CreateDisposition.h"
#include "native-smb/smb/commands/FileReport.h"
#include "native-smb/smb/commands/Read.h"
#include "native-smb/smb/commands/Write.h"
#include "native-smb/smb/wire/ProtocolError.h"
#include "native-smb/smb/wire/Response.h"

namespace smb {
namespace {

bool isSrvsvc(const std::string& name) {
  const std::string expected = SrvsvcPipe::kName;
  if (name.size() != expected.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // Just the client's name is lowered, so kName itself has to be lower case to match. The cast
    // matters because tolower is undefined for negative char values.
    if (std::tolower(static_cast<unsigned char>(name[i])) != expected[i]) return false;
  }
  return true;
}

}  // namespace

Reply openPipe(Connection& connection, const Request& request, const TreeConnection& tree,
               std::string name) {
  // Removes one backslash at most: "\srvsvc" opens, while a second backslash stays and fails the
  // length test.
  if (!name.empty() && name.front() == '\\') name.erase(0, 1);
  if (!isSrvsvc(name)) return errorResponse(request.header, NtStatus::kObjectNameNotFound);
  auto open = std::make_unique<OpenFile>();
  open->path = name;
  open->share = tree.share;
  open->readOnly = tree.readOnly;
  open->session = request.header.sessionId;
  open->tree = request.header.treeId;
  open->pipe = std::make_unique<SrvsvcPipe>(name);
  open->id = connection.newFileId(request.header.treeId);
  CreateResult result;
  result.action = CreateDisposition::kOpened;
  result.attributes = FileReport::kNormal;
  // Copied before the move below, after which `open` is null.
  result.id = open->id;
  connection.addFile(std::move(open));
  return createResponse(request.header, result);
}

Reply writePipe(Connection& connection, OpenFile& pipe, kessa::ByteView payload,
                const Header& request) {
  // The shared pointer keeps the session, and so its user, alive while the pipe answers.
  const std::shared_ptr<const Session> session = connection.session(request.sessionId);
  if (!session) throw ProtocolError("smb: a pipe WRITE names no session of the connection");
  const Server& server = connection.server();
  pipe.pipe->write(payload, [&] { return server.sharesFor(session->user); });
  return writeResponse(request, static_cast<std::uint32_t>(payload.size()));
}

Reply readPipe(OpenFile& pipe, std::uint32_t length, const Header& request) {
  const std::optional<kessa::Bytes> pdu = pipe.pipe->read(length);
  if (!pdu) return errorResponse(request, NtStatus::kEndOfFile);
  return readResponse(request, *pdu);
}

}  // namespace smb
