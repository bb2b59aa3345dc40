// The CREATE disposition table as impacket sees it: six dispositions, each for a missing and an
// existing name, through raw CREATE requests so the CreateAction of every reply shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "tests/native-smb/folder/LocalFolderFilesystem.h"
#include "tests/native-smb/smb/RunningServer.h"
#include "tests/support/Files.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TemporaryDirectory.h"

namespace smb {
namespace {

// impacket is Debian's package, installed for the system's Python.
constexpr const char* kPython = "/usr/bin/python3";

// Takes the port, user and password as arguments and prints twelve lines, two for each
// disposition. create() sends one CREATE and returns either the error status in hex or the
// CreateAction and size, closing the handle it got. NameOffset 0x78 is 120: 64 bytes of header and
// 56 of fixed fields come before the name. NameLength counts UTF-16 bytes, so "missing-0" gives
// 18.
constexpr const char* kCreateEveryWay = R"(
import sys
from impacket.smbconnection import SMBConnection
from impacket import smb3structs as s3
port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
connection = SMBConnection('127.0.0.1', '127.0.0.1', sess_port=port)
connection.login(user, password)
tree = connection.connectTree('kessa')
smb = connection.getSMBServer()

def create(name, disposition):
    request = s3.SMB2Create()
    request['RequestedOplockLevel'] = s3.SMB2_OPLOCK_LEVEL_NONE
    request['ImpersonationLevel'] = s3.SMB2_IL_IMPERSONATION
    request['DesiredAccess'] = s3.FILE_READ_DATA | s3.FILE_WRITE_DATA
    request['FileAttributes'] = 0
    request['ShareAccess'] = s3.FILE_SHARE_READ | s3.FILE_SHARE_WRITE
    request['CreateDisposition'] = disposition
    request['CreateOptions'] = s3.FILE_NON_DIRECTORY_FILE
    request['NameOffset'] = 0x78
    request['NameLength'] = len(name.encode('utf-16le'))
    request['Buffer'] = name.encode('utf-16le')
    packet = smb.SMB_PACKET()
    packet['Command'] = s3.SMB2_CREATE
    packet['TreeID'] = tree
    packet['Data'] = request
    answer = smb.recvSMB(smb.sendSMB(packet))
    if answer['Status'] != 0:
        return '%08x' % answer['Status']
    response = s3.SMB2Create_Response(answer['Data'])
    close = s3.SMB2Close()
    close['Flags'] = 0
    close['FileID'] = response['FileID']
    packet = smb.SMB_PACKET()
    packet['Command'] = s3.SMB2_CLOSE
    packet['TreeID'] = tree
    packet['Data'] = close
    smb.recvSMB(smb.sendSMB(packet))
    return 'action %d size %d' % (response['CreateAction'], response['EndOfFile'])

for disposition in range(6):
    for state in ('missing', 'existing'):
        print('%d %s: %s' % (disposition, state, create('%s-%d' % (state, disposition), disposition)))
)";

// Each disposition has its own pair of names, so no request can change what a later one finds.
TEST(CreatePeerTest, EveryDispositionForMissingAndExistingNames) {
  kessa::testing::TemporaryDirectory folder;
  for (int disposition = 0; disposition < 6; ++disposition) {
    // Ten digits and a newline: the "size 11" expected wherever an existing file is opened with
    // its content kept.
    kessa::testing::writeFile(folder / ("existing-" + std::to_string(disposition)), "0123456789\n");
  }
  // Declared after the folder, so the server is gone before the folder it serves.
  testing::RunningServer server;
  server.server().share("kessa",
                        std::make_shared<kessa::testing::LocalFolderFilesystem>(folder.path()));

  // The 30 seconds are for the whole script, with its login and all twelve requests.
  const auto result =
      kessa::testing::runProgram({kPython, "-c", kCreateEveryWay, std::to_string(server.port()),
                                  testing::kUser, testing::kPassword},
                                 30);

  // Stops here on failure, since the output would then hold a Python error and not the table.
  ASSERT_EQ(result.status, 0) << result.output;
  // The actions are 0 superseded, 1 opened, 2 created and 3 overwritten; c0000034 is a name not
  // found and c0000035 a name already taken.
  EXPECT_EQ(result.output,
            "0 missing: action 2 size 0\n"
            "0 existing: action 0 size 0\n"
            "1 missing: c0000034\n"
            "1 existing: action 1 size 11\n"
            "2 missing: action 2 size 0\n"
            "2 existing: c0000035\n"
            "3 missing: action 2 size 0\n"
            "3 existing: action 1 size 11\n"
            "4 missing: c0000034\n"
            "4 existing: action 3 size 0\n"
            "5 missing: action 2 size 0\n"
            "5 existing: action 3 size 0\n");
  // What was created exists empty; what was refused was not made; opened files kept their bytes.
  for (const int created : {0, 2, 3, 5}) {
    // Read from the folder itself, not through the server, so the replies are checked against what
    // is really on disk.
    EXPECT_EQ(kessa::testing::readFile(folder / ("missing-" + std::to_string(created))), "");
  }
  // Dispositions 1 and 4 are the two that need an existing file, so their missing names must still
  // be missing.
  EXPECT_FALSE(std::filesystem::exists(folder / "missing-1"));
  EXPECT_FALSE(std::filesystem::exists(folder / "missing-4"));
  // Disposition 2 was refused because the name was taken, and the file must not have been emptied
  // on the way.
  EXPECT_EQ(kessa::testing::readFile(folder / "existing-2"), "0123456789\n");
  EXPECT_EQ(kessa::testing::readFile(folder / "existing-5"), "");
}

}  // namespace
}  // namespace smb
