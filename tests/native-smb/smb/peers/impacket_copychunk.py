"""Copies a file on the server with impacket's server-side copy and reports what happened.

Usage: impacket_copychunk.py PORT USER PASSWORD

The share "kessa" must hold "source.bin" of at least 16 MiB. Asks the source handle for its
resume key twice, copies the first 16 MiB into "copy.bin" with FSCTL_SRV_COPYCHUNK_WRITE in 16
chunks of 1 MiB, then asks for a copy of 257 one-byte chunks, and finally hands the key to a
second connection. Prints one JSON object.
"""
import json
import struct
import sys

from impacket import smb3structs
from impacket.smbconnection import SMBConnection

MIB = 1024 * 1024


def ioctl(connection, tree, file_id, code, blob):
    """The status and output of one IOCTL, whatever the status."""
    peer = connection.getSMBServer()
    packet = peer.SMB_PACKET()
    packet["Command"] = smb3structs.SMB2_IOCTL
    packet["TreeID"] = tree
    request = smb3structs.SMB2Ioctl()
    request["FileID"] = file_id
    request["CtlCode"] = code
    request["MaxInputResponse"] = 0
    request["MaxOutputResponse"] = 4096
    request["InputCount"] = len(blob)
    request["Buffer"] = blob
    request["OutputOffset"] = 0
    request["Flags"] = smb3structs.SMB2_0_IOCTL_IS_FSCTL
    packet["Data"] = request
    answer = peer.recvSMB(peer.sendSMB(packet))
    status = answer["Status"]
    data = answer["Data"]
    # A failure with the error body carries no output.
    if len(data) < 48 or struct.unpack_from("<H", data, 0)[0] != 49:
        return status, b""
    response = smb3structs.SMB2Ioctl_Response(data)
    return status, response["Buffer"][: response["OutputCount"]]


def copy_request(key, chunks):
    copy = smb3structs.SRV_COPYCHUNK_COPY()
    copy["SourceKey"] = key
    copy["ChunkCount"] = len(chunks)
    blob = b""
    for source, target, length in chunks:
        chunk = smb3structs.SRV_COPYCHUNK()
        chunk["SourceOffset"] = source
        chunk["TargetOffset"] = target
        chunk["Length"] = length
        blob += chunk.getData()
    copy["Chunks"] = blob
    return copy.getData()


def counts(output):
    return list(struct.unpack("<LLL", output)) if len(output) == 12 else []


def connect(port, user, password):
    connection = SMBConnection("LUMA", "127.0.0.1", sess_port=port, timeout=30)
    connection.login(user, password)
    return connection, connection.connectTree("kessa")


def main():
    port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    report = {}
    connection, tree = connect(port, user, password)
    source = connection.openFile(tree, "source.bin")
    status, first = ioctl(connection, tree, source, smb3structs.FSCTL_SRV_REQUEST_RESUME_KEY, b"")
    _, second = ioctl(connection, tree, source, smb3structs.FSCTL_SRV_REQUEST_RESUME_KEY, b"")
    report["keyStatus"] = status
    report["keyLength"] = len(first)
    report["sameKey"] = first[:24] == second[:24]
    key = first[:24]

    target = connection.createFile(tree, "copy.bin")
    chunks = [(i * MIB, i * MIB, MIB) for i in range(16)]
    status, output = ioctl(connection, tree, target, smb3structs.FSCTL_SRV_COPYCHUNK_WRITE,
                           copy_request(key, chunks))
    report["copyStatus"] = status
    report["copied"] = counts(output)

    status, output = ioctl(connection, tree, target, smb3structs.FSCTL_SRV_COPYCHUNK,
                           copy_request(key, [(i, i, 1) for i in range(257)]))
    report["tooManyStatus"] = status
    report["limits"] = counts(output)
    connection.closeFile(tree, target)

    other, other_tree = connect(port, user, password)
    elsewhere = other.createFile(other_tree, "elsewhere.bin")
    status, _ = ioctl(other, other_tree, elsewhere, smb3structs.FSCTL_SRV_COPYCHUNK_WRITE,
                      copy_request(key, [(0, 0, 10)]))
    report["foreignKeyStatus"] = status
    other.closeFile(other_tree, elsewhere)
    other.close()

    connection.closeFile(tree, source)
    connection.close()
    print(json.dumps(report))


if __name__ == "__main__":
    main()
