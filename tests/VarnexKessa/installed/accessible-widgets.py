#!/usr/bin/env python3
# Prints the showing widgets of the running programs named on the command line, as the desktop's
# accessibility bus (AT-SPI) sees them, one JSON object a line: the window's title, the widget's
# role, name and screen rectangle. A test reads it to find where a real button is drawn.
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

programs = set(sys.argv[1:])


def walk(node, window, depth):
    if node is None or depth > 64:
        return
    try:
        states = node.get_state_set()
        if not states.contains(Atspi.StateType.SHOWING):
            return
        role = node.get_role_name()
        name = node.get_name() or ""
        if depth == 0:
            window = name
        box = node.get_extents(Atspi.CoordType.SCREEN)
        print(json.dumps({"window": window, "role": role, "name": name, "x": box.x, "y": box.y,
                          "width": box.width, "height": box.height,
                          "enabled": states.contains(Atspi.StateType.ENABLED)}))
        for index in range(node.get_child_count()):
            walk(node.get_child_at_index(index), window, depth + 1)
    except gi.repository.GLib.Error:
        # A widget that went while it was walked.
        return


desktop = Atspi.get_desktop(0)
for index in range(desktop.get_child_count()):
    program = desktop.get_child_at_index(index)
    if program is not None and (not programs or program.get_name() in programs):
        for child in range(program.get_child_count()):
            walk(program.get_child_at_index(child), "", 0)
