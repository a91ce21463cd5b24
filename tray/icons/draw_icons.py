#!/usr/bin/env python3
"""Draws the tray program's seven icons as 16 and 32 pixel PNG files beside
this script: a disc in the server's state colour (green online, amber
offline, grey stopped) with a white sign for what it does (a V when idle, a
person when users are connected, two arrows while files move, a square when
stopped). Run it again after changing a shape; the PNG files are kept in
the tree so the build needs no drawing tools."""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from png_icon import segment_distance, write_pictures  # noqa: E402

SAMPLES = 6  # per pixel and axis, for smooth edges

STATES = {
    "online": ((46, 158, 68), (24, 96, 40)),
    "offline": ((226, 160, 16), (150, 96, 0)),
    "stopped": ((138, 138, 138), (80, 80, 80)),
}

ICONS = {
    "TrayNormIcon": ("online", "v"),
    "TrayUserIcon": ("online", "user"),
    "TrayTransIcon": ("online", "arrows"),
    "TrayNormOfflineIcon": ("offline", "v"),
    "TrayUserOfflineIcon": ("offline", "user"),
    "TrayTransOfflineIcon": ("offline", "arrows"),
    "TrayStoppedIcon": ("stopped", "square"),
}


def in_sign(sign, x, y):
    """Whether the point (unit square, y down) lies on the white sign."""
    if sign == "v":
        return min(segment_distance(x, y, 0.30, 0.30, 0.50, 0.72),
                   segment_distance(x, y, 0.70, 0.30, 0.50, 0.72)) < 0.085
    if sign == "user":
        head = math.hypot(x - 0.5, y - 0.36) < 0.14
        body = y > 0.55 and y < 0.78 and math.hypot((x - 0.5) / 0.25, (y - 0.78) / 0.24) < 1.0
        return head or body
    if sign == "arrows":
        def arrow(cx, up):
            tip = 0.22 if up else 0.78
            shaft = abs(x - cx) < 0.055 and (0.30 <= y <= 0.78 if up else 0.22 <= y <= 0.70)
            head_y = y - tip if up else tip - y
            head = 0 <= head_y <= 0.16 and abs(x - cx) <= head_y * 0.9 + 0.01
            return shaft or head
        return arrow(0.36, True) or arrow(0.64, False)
    if sign == "square":
        return abs(x - 0.5) < 0.17 and abs(y - 0.5) < 0.17
    return False


def pixel(state, sign, x, y):
    """RGBA of one sample point in the unit square."""
    fill, rim = STATES[state]
    r = math.hypot(x - 0.5, y - 0.5)
    if r > 0.47:
        return None
    if r > 0.40:
        return rim
    if in_sign(sign, x, y):
        return (255, 255, 255)
    return fill


def main():
    pictures = {name: (lambda x, y, state=state, sign=sign: pixel(state, sign, x, y))
                for name, (state, sign) in ICONS.items()}
    write_pictures(os.path.dirname(os.path.abspath(__file__)), pictures, SAMPLES)


if __name__ == "__main__":
    main()
