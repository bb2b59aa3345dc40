#!/usr/bin/python3
# A small journal host for the mount helper's tests, until the real one can stand in: it serves
# the folder "root" inside its private folder over the mount frames of docs/mount-frames.md
# (inodes are the paths), writes three change bytes in one write to descriptor 3 on SIGUSR1, and
# behaves as STUB_HOST_MODE says: "serve" (default), "exit" (ends at once), "linger" (ignores
# SIGTERM and keeps running after the end of its input) or "hold-create" (at the first "create"
# or "replace" writes one change byte to descriptor 3 and from then on answers nothing, reading
# on).
import base64, json, os, signal, struct, sys, time

mode = os.environ.get("STUB_HOST_MODE", "serve")
if mode == "exit":
    sys.exit(0)
if os.environ.get("VARNEX_CHANGE_FD") != "3":
    sys.exit(2)
root = os.path.join(sys.argv[1], "root")
os.makedirs(root, exist_ok=True)
signal.signal(signal.SIGUSR1, lambda *_: os.write(3, b"\x01\x01\x01"))
if mode == "linger":
    signal.signal(signal.SIGTERM, signal.SIG_IGN)


def local(path):
    return os.path.join(root, path.lstrip("/"))


def entry(path):
    facts = os.stat(local(path))
    kind = "directory" if os.path.isdir(local(path)) else "file"
    return {"drive": sys.argv[2], "path": path, "inode": path, "kind": kind,
            "size": 0 if kind == "directory" else facts.st_size, "modified": facts.st_mtime}


def answer(request):
    operation = request["operation"]
    path = request.get("path") or request.get("inode") or "/"
    if operation in ("stat", "open", "fstat"):
        return {"entry": entry(path)}
    if operation == "list":
        names = sorted(os.listdir(local(path)))
        return {"entries": [entry(path.rstrip("/") + "/" + name) for name in names]}
    if operation == "streams":
        return {"streams": []}
    if operation == "read":
        with open(local(path), "rb") as file:
            file.seek(request.get("offset", 0))
            data = file.read(request.get("length", 0))
        return {"bytes": base64.b64encode(data).decode()}
    if operation == "write":
        with open(local(path), "r+b") as file:
            file.seek(request.get("offset", 0))
            file.write(base64.b64decode(request.get("bytes", "")))
        return {"entry": entry(path)}
    if operation == "truncate":
        os.truncate(local(path), request.get("offset", 0))
        return {"entry": entry(path)}
    if operation in ("replace", "create"):
        # Names are kept exactly here, so a caseless replace finds only the name as spelt.
        existed = os.path.exists(local(path))
        if request.get("caseless") and os.path.isdir(local(path)):
            return {"entry": entry(path), "existed": True}
        open(local(path), "wb").close()
        reply = {"entry": entry(path)}
        if request.get("caseless"):
            reply["existed"] = existed
        return reply
    if operation == "mkdir":
        os.mkdir(local(path))
        return {"entry": entry(path)}
    if operation == "remove":
        target = local(path)
        os.rmdir(target) if os.path.isdir(target) else os.remove(target)
        return {}
    if operation == "rename":
        os.replace(local(path), local(request["destination"]))
        return {}
    if operation in ("sync", "setModified"):
        return {}
    return {"status": 501}


def read_exactly(count):
    data = b""
    while len(data) < count:
        piece = os.read(0, count - len(data))
        if not piece:
            return None
        data += piece
    return data


holding = False
while True:
    header = read_exactly(4)
    if header is None:
        break
    body = read_exactly(struct.unpack(">I", header)[0])
    if mode == "hold-create" and (holding or json.loads(body)["operation"] in ("create", "replace")):
        if not holding:
            os.write(3, b"\x01")
        holding = True
        continue
    try:
        reply = answer(json.loads(body))
    except FileNotFoundError:
        reply = {"status": 404}
    except FileExistsError:
        reply = {"status": 409}
    data = json.dumps(reply, separators=(",", ":")).encode()
    os.write(1, struct.pack(">I", len(data)) + data)

while mode == "linger":
    time.sleep(1)
