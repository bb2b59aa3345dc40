/*
 * Maps an SMB2 command code to its name, fixed body size and handler through one constant table.
 * The code is the array index, so the entries must stay in protocol order: an entry inserted in
 * the middle would shift the handlers of those after it.
 */
#include "native-smb/smb/CommandTable.h"

#include <array>

#include "native-smb/smb/ChangeNotify.h"
#include "native-smb/smb/Close.h"
#include "native-smb/smb/Command.h"
#include "native-smb/smb/Create.h"
#include "native-smb/smb/Flush.h"
#include "native-smb/smb/Ioctl.h"
#include "native-smb/smb/Lock.h"
#include "native-smb/smb/Negotiate.h"
#include "native-smb/smb/QueryDirectory.h"
#include "native-smb/smb/QueryInfo.h"
#include "native-smb/smb/Read.h"
#include "native-smb/smb/SessionSetup.h"
#include "native-smb/smb/SetInfo.h"
#include "native-smb/smb/SimpleCommands.h"
#include "native-smb/smb/TreeConnect.h"
#include "native-smb/smb/Write.h"

namespace smb {

namespace {

// Fixed sizes are the bytes a handler reads before any variable part. Indexed by command code.
constexpr std::array<CommandEntry, kCommandCount> kCommands = {{
    {"NEGOTIATE", 36, false, &negotiate},
    {"SESSION_SETUP", 24, false, &sessionSetup},
    {"LOGOFF", 0, true, &logoff},
    {"TREE_CONNECT", 8, true, &treeConnect},
    {"TREE_DISCONNECT", 0, true, &treeDisconnect},
    {"CREATE", 56, true, &create},
    {"CLOSE", 24, true, &closeFile},
    {"FLUSH", 0, true, &flush},
    {"READ", 48, true, &read},
    {"WRITE", 48, true, &write},
    {"LOCK", 24, true, &lock},
    {"IOCTL", 56, true, &ioctl},
    {"CANCEL", 0, false, &cancel},
    {"ECHO", 0, false, &echo},
    {"QUERY_DIRECTORY", 32, true, &queryDirectory},
    {"CHANGE_NOTIFY", 32, true, &changeNotify},
    {"QUERY_INFO", 40, true, &queryInfo},
    {"SET_INFO", 32, true, &setInfo},
    {"OPLOCK_BREAK", 0, false, nullptr},  // no oplocks are granted, so none break
}};

}  // namespace

// The pointer leads into the constant table and stays valid for the life of the program. A code
// past the end gives null. Code 8 gives the READ entry, and code 18, OPLOCK_BREAK, gives an entry
// whose handler is null, so callers have to check both.
const CommandEntry* commandEntry(std::uint16_t code) {
  return code < kCommands.size() ? &kCommands[code] : nullptr;
}

}  // namespace smb
