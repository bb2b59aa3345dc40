#!/usr/bin/python3
# A stand-in for umount in the mount helper's tests: removes the rows of FAKE_MOUNT_TABLE
# mounted at its one argument.
import os, sys

path = os.environ["FAKE_MOUNT_TABLE"]
target = sys.argv[1].replace("\\", "\\134").replace(" ", "\\040")
rows = open(path).read().splitlines(True)
with open(path, "w") as table:
    table.writelines(row for row in rows if row.split(" ")[4] != target)
