/*
 * Maps a command code to its handler by position: the code is the index, so a row moved, dropped
 * or inserted gives later codes the wrong handler. Callers reach the handlers through the function
 * pointers in the rows. The table is constexpr, so lookups need no lock and a returned entry stays
 * valid for the life of the program.
 */
#include "native-smb/smb/commands/CommandTable.h"

#include <array>

#include "native-smb/smb/commands/ChangeNotify.h"
#include "native-smb/smb/commands/Close.h"
#include "native-smb/smb/commands/Create.h"
#include "native-smb/smb/commands/Flush.h"
#include "native-smb/smb/commands/Ioctl.h"
#include "native-smb/smb/commands/Lock.h"
#include "native-smb/smb/commands/Negotiate.h"
#include "native-smb/smb/commands/QueryDirectory.h"
#include "native-smb/smb/commands/QueryInfo.h"
#include "native-smb/smb/commands/Read.h"
#include "native-smb/smb/commands/SessionSetup.h"
#include "native-smb/smb/commands/SetInfo.h"
#include "native-smb/smb/commands/SimpleCommands.h"
#include "native-smb/smb/commands/TreeConnect.h"
#include "native-smb/smb/commands/Write.h"
#include "native-smb/smb/wire/Command.h"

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

const CommandEntry* commandEntry(std::uint16_t code) {
  // Code 5 gives the CREATE row; a code at or past the table's size gives null instead of reading
  // beyond the array. Code 18 gives an entry whose handler is null, so a caller must test both.
  return code < kCommands.size() ? &kCommands[code] : nullptr;
}

}  // namespace smb
