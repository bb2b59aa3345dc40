"""Queries and changes file and volume information through impacket as a real peer.

Usage: impacket_info.py PORT USER PASSWORD

Expects the share "kessa" to hold docs/a.txt of 5000 bytes, b.txt, and d/f. Moves d to e while
two handles are open on d/f, makes a new d/f holding "new", then closes the handle that was set
to delete on close, which must remove e/f.
Prints one JSON object with what the server answered.
"""
import json
import struct
import sys

from impacket import smb3structs as s3
from impacket.smb3 import SessionError
from impacket.smbconnection import SMBConnection

port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
connection = SMBConnection("127.0.0.1", "127.0.0.1", sess_port=port, timeout=10)
connection.login(user, password)
tree = connection.connectTree("kessa")
smb = connection.getSMBServer()
report = {}


def status(call):
    try:
        call()
        return "0x0"
    except SessionError as error:
        return hex(error.get_error_code())


def open_(name, disposition=s3.FILE_OPEN, options=0):
    return smb.create(tree, name, s3.FILE_READ_DATA | s3.FILE_WRITE_DATA | s3.DELETE,
                      s3.FILE_SHARE_READ | s3.FILE_SHARE_WRITE | s3.FILE_SHARE_DELETE, options,
                      disposition, 0)


def close(handle):
    try:
        smb.close(tree, handle)
    except KeyError:
        pass  # impacket's own table keys open files by name: the server closed it all the same


def rename_buffer(name, replace, length=None):
    encoded = name.encode("utf-16le")
    if length is None:
        length = len(encoded)
    return struct.pack("<B7xQI", 1 if replace else 0, 0, length) + encoded


file = open_("docs\\a.txt")
everything = smb.queryInfo(tree, file, fileInfoClass=18)
name_length = struct.unpack_from("<I", everything, 96)[0]
report["allName"] = everything[100:100 + name_length].decode("utf-16le")
report["allLength"] = len(everything)
report["allEndOfFile"] = struct.unpack_from("<Q", everything, 48)[0]
report["allAllocation"] = struct.unpack_from("<Q", everything, 40)[0]

attributes = smb.queryInfo(tree, file, infoType=s3.SMB2_0_INFO_FILESYSTEM, fileInfoClass=5)
report["fsAttributes"] = hex(struct.unpack_from("<I", attributes, 0)[0])
report["fsName"] = attributes[12:].decode("utf-16le")
size = smb.queryInfo(tree, file, infoType=s3.SMB2_0_INFO_FILESYSTEM, fileInfoClass=3)
report["sizeUnits"] = list(struct.unpack_from("<QQII", size, 0))

# A rename without replace onto an existing name, a name length of 3, and LastWriteTime markers.
report["collision"] = status(lambda: smb.setInfo(tree, file, rename_buffer("b.txt", False),
                                                 fileInfoClass=10))
report["oddLength"] = status(lambda: smb.setInfo(tree, file, rename_buffer("c.txt", False, 3),
                                                 fileInfoClass=10))
report["allOnesTime"] = status(lambda: smb.setInfo(
    tree, file, struct.pack("<QQQQII", 0, 0, 0xFFFFFFFFFFFFFFFF, 0, 0, 0), fileInfoClass=4))
close(file)

# An allocation of 4096 on an empty file.
empty = open_("empty.txt", s3.FILE_CREATE)
smb.setInfo(tree, empty, struct.pack("<q", 4096), fileInfoClass=19)
content = smb.read(tree, empty, 0, 8192)
report["allocated"] = [len(content), content.count(b"\0")]
close(empty)

# One entry per request with SMB2_RETURN_SINGLE_ENTRY, which impacket's own call does not send.
def query_single(handle):
    request = s3.SMB2QueryDirectory()
    request["FileInformationClass"] = s3.FILENAMES_INFORMATION
    request["Flags"] = s3.SMB2_RETURN_SINGLE_ENTRY
    request["FileID"] = handle
    request["FileNameOffset"] = 0x60
    request["FileNameLength"] = 2
    request["OutputBufferLength"] = 65536
    request["Buffer"] = "*".encode("utf-16le")
    packet = smb.SMB_PACKET()
    packet["Command"] = s3.SMB2_QUERY_DIRECTORY
    packet["TreeID"] = tree
    packet["Data"] = request
    answer = smb.recvSMB(smb.sendSMB(packet))
    if answer["Status"] != 0:
        return answer["Status"], b""
    return 0, s3.SMB2QueryDirectory_Response(answer["Data"])["Buffer"]


folder = open_("docs", options=s3.FILE_DIRECTORY_FILE)
batches = []
while True:
    code, answer = query_single(folder)
    if code != 0:
        report["singleEnd"] = hex(code)
        break
    length = struct.unpack_from("<I", answer, 8)[0]
    batches.append([struct.unpack_from("<I", answer, 0)[0],
                    answer[12:12 + length].decode("utf-16le")])
close(folder)
report["singleEntries"] = batches

# Two handles on d/f; d becomes e through a handle on d; then delete on close through the other.
doomed = open_("d\\f")
other = open_("d\\f")
smb.setInfo(tree, doomed, b"\x01", fileInfoClass=13)
moved = open_("d", options=s3.FILE_DIRECTORY_FILE)
report["folderRename"] = status(lambda: smb.setInfo(tree, moved, rename_buffer("e", False),
                                                    fileInfoClass=10))
close(moved)
close(open_("d", s3.FILE_CREATE, s3.FILE_DIRECTORY_FILE))
fresh = open_("d\\f", s3.FILE_CREATE)
smb.write(tree, fresh, b"new", 0, 3)
close(fresh)
close(doomed)
close(other)

connection.logoff()
print(json.dumps(report))
