#!/usr/bin/python3
"""Carries out file operations on an SMB share through impacket, one request at a time, for the
file behaviour suite run through a real client.

Usage: impacket_files.py PORT USER PASSWORD SHARE

Reads frames of a 4-byte big-endian length and a JSON request from standard input:
{"operation": "create" | "write" | "truncate" | "rename" | "remove" | "list" | "read",
 "path": ..., "folder": bool, "offset": n, "bytes": base64, "length": n, "destination": ...,
 "replace": bool, "piece": n}
(a write with "piece" sends its bytes as WRITEs of that many bytes, one after another, on one
handle)
and answers each with one frame: {} on success, {"names": [...]} for list, {"bytes": base64}
for read, or {"status": "0x..."} with the NT status the server answered.
"""
import base64
import json
import struct
import sys

from impacket import smb3structs as s3
from impacket.smb3 import SessionError
from impacket.smbconnection import SMBConnection

port, user, password, share = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
connection = SMBConnection("127.0.0.1", "127.0.0.1", sess_port=port, timeout=30)
connection.login(user, password)
tree = connection.connectTree(share)
smb = connection.getSMBServer()
SHARE_ALL = s3.FILE_SHARE_READ | s3.FILE_SHARE_WRITE | s3.FILE_SHARE_DELETE


def name(path):
    return path.lstrip("/").replace("/", "\\")


def opened(path, access, disposition=s3.FILE_OPEN, options=0):
    return smb.create(tree, name(path), access, SHARE_ALL, options, disposition, 0)


class Handle:
    def __init__(self, *arguments, **keywords):
        self.id = opened(*arguments, **keywords)

    def __enter__(self):
        return self.id

    def __exit__(self, *_):
        try:
            smb.close(tree, self.id)
        except KeyError:
            pass  # impacket keys its own table by name; the server closed the handle all the same


def create(request):
    options = s3.FILE_DIRECTORY_FILE if request.get("folder") else s3.FILE_NON_DIRECTORY_FILE
    with Handle(request["path"], s3.FILE_READ_DATA | s3.FILE_WRITE_DATA, s3.FILE_CREATE, options):
        return {}


def write(request):
    data = base64.b64decode(request.get("bytes", ""))
    offset = request.get("offset", 0)
    piece = request.get("piece", 0) or max(len(data), 1)
    with Handle(request["path"], s3.FILE_WRITE_DATA) as handle:
        for start in range(0, len(data), piece):
            chunk = data[start:start + piece]
            smb.write(tree, handle, chunk, offset + start, len(chunk))
    return {}


def truncate(request):
    with Handle(request["path"], s3.FILE_WRITE_DATA) as handle:
        smb.setInfo(tree, handle, struct.pack("<q", request["length"]),
                    fileInfoClass=s3.SMB2_FILE_END_OF_FILE_INFO)
    return {}


def rename(request):
    encoded = name(request["destination"]).encode("utf-16le")
    buffer = struct.pack("<B7xQI", 1 if request.get("replace") else 0, 0, len(encoded)) + encoded
    with Handle(request["path"], s3.DELETE) as handle:
        smb.setInfo(tree, handle, buffer, fileInfoClass=s3.SMB2_FILE_RENAME_INFO)
    return {}


def remove(request):
    with Handle(request["path"], s3.DELETE) as handle:
        smb.setInfo(tree, handle, b"\x01", fileInfoClass=s3.SMB2_FILE_DISPOSITION_INFO)
    return {}


def list_(request):
    pattern = name(request["path"]) + "\\*" if name(request["path"]) else "*"
    names = [entry.get_longname() for entry in connection.listPath(share, pattern)]
    return {"names": sorted(n for n in names if n not in (".", ".."))}


def read(request):
    with Handle(request["path"], s3.FILE_READ_DATA) as handle:
        data = b""
        while True:
            try:
                piece = smb.read(tree, handle, len(data), 65536)
            except SessionError as error:
                if error.get_error_code() == 0xC0000011:  # STATUS_END_OF_FILE
                    break
                raise
            if not piece:
                break
            data += piece
    return {"bytes": base64.b64encode(data).decode()}


OPERATIONS = {"create": create, "write": write, "truncate": truncate, "rename": rename,
              "remove": remove, "list": list_, "read": read}


def read_exactly(count):
    data = b""
    while len(data) < count:
        piece = sys.stdin.buffer.read(count - len(data))
        if not piece:
            return None
        data += piece
    return data


while True:
    header = read_exactly(4)
    if header is None:
        break
    request = json.loads(read_exactly(struct.unpack(">I", header)[0]))
    try:
        reply = OPERATIONS[request["operation"]](request)
    except SessionError as error:
        reply = {"status": hex(error.get_error_code())}
    body = json.dumps(reply).encode()
    sys.stdout.buffer.write(struct.pack(">I", len(body)) + body)
    sys.stdout.buffer.flush()
connection.logoff()
