/*
 * Thin handlers that act on the request header alone and never read the body; a session or tree is
 * removed before its files are ended.
 */
#include "native-smb/smb/commands/SimpleCommands.h"

#include "native-smb/smb/Connection.h"
#include "native-smb/smb/wire/Response.h"

namespace smb {

Reply echo(Connection&, const Request& request) { return simpleResponse(request.header); }

Reply logoff(Connection& connection, const Request& request) {
  connection.removeSession(request.header.sessionId);
  connection.endSessionFiles(request.header.sessionId);
  return simpleResponse(request.header);
}

Reply treeDisconnect(Connection& connection, const Request& request) {
  connection.removeTree(request.header.treeId);
  connection.endTreeFiles(request.header.treeId);
  return simpleResponse(request.header);
}

Reply cancel(Connection& connection, const Request& request) {
  // Takes the whole header rather than one id, because the request to cancel is looked up from it.
  connection.cancel(request.header);
  return std::nullopt;
}

}  // namespace smb
