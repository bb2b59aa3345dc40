#!/usr/bin/python3
# A stand-in for mount.cifs in the mount helper's tests: called as "<source> <target> -o
# <options>", it asks "Password for <user>@<source>: " on its terminal FAKE_MOUNT_PROMPTS times
# (default 1), logs its arguments and every line it was typed to FAKE_MOUNT_LOG, and, unless
# FAKE_MOUNT_EXIT says to fail, adds a kernel-style SMB row for the target to FAKE_MOUNT_TABLE.
import os, select, sys

source, target, _, options = sys.argv[1:5]
log = open(os.environ["FAKE_MOUNT_LOG"], "a")
log.write("argv " + " ".join(sys.argv[1:]) + "\n")
log.write("env " + " ".join(sorted(k for k in os.environ if k.startswith("PASSWD"))) + "\n")
user = dict(o.split("=", 1) for o in options.split(",") if "=" in o).get("username", "")
for _ in range(int(os.environ.get("FAKE_MOUNT_PROMPTS", "1"))):
    sys.stdout.write("Password for %s@%s: " % (user, source))
    sys.stdout.flush()
    ready, _, _ = select.select([sys.stdin], [], [], 1.0)
    if ready:
        log.write("typed " + sys.stdin.readline().rstrip("\n") + "\n")
log.close()
code = int(os.environ.get("FAKE_MOUNT_EXIT", "0"))
if code == 0:
    escaped = lambda text: text.replace("\\", "\\134").replace(" ", "\\040")
    with open(os.environ["FAKE_MOUNT_TABLE"], "a") as table:
        table.write("500 1 0:77 / %s rw,relatime - cifs %s rw,vers=3.0,%s\n"
                    % (escaped(target), escaped(source), options))
sys.exit(code)
