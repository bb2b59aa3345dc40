#!/usr/bin/python3
# A stand-in for umount and "fusermount3 -u [-z]" in the mount helper's tests: removes the rows
# of FAKE_MOUNT_TABLE mounted at its last argument, and logs its arguments to FAKE_MOUNT_LOG when
# that is set.
import os, sys

path = os.environ["FAKE_MOUNT_TABLE"]
target = sys.argv[-1].replace("\\", "\\134").replace(" ", "\\040")
rows = open(path).read().splitlines(True)
with open(path, "w") as table:
    table.writelines(row for row in rows if row.split(" ")[4] != target)
if "FAKE_MOUNT_LOG" in os.environ:
    with open(os.environ["FAKE_MOUNT_LOG"], "a") as log:
        log.write("unmount " + " ".join(sys.argv[1:]) + "\n")
