#!/usr/bin/env python3
"""Draws VeltoAdmin's command pictures (tool bar, menus, the activity
page's tabs and list rows) as 16 and 32 pixel PNG files beside this script.
Each picture is a few flat shapes drawn one over the other, most with a
darker rim: arrows, sheets of paper, a check mark, a cross, a plug, a
funnel, a no-entry sign, a person. Run it again after changing a shape;
the PNG files are kept in the tree so the build needs no drawing tools."""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts"))
from png_icon import segment_distance, write_pictures  # noqa: E402

SAMPLES = 6  # per pixel and axis, for smooth edges
RIM = 0.045  # a rim's width, as a share of the picture


# Shapes: each answers how far a point lies outside it (0 or less: inside).
def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - width / 2


def arc(cx, cy, r, width, start, end):
    """A ring from angle start to end (degrees, counter-clockwise, 0 east)."""
    def d(x, y):
        a = math.degrees(math.atan2(cy - y, x - cx)) % 360
        lo, hi = start % 360, (end - start) % 360
        if (a - lo) % 360 <= hi:
            return abs(math.hypot(x - cx, y - cy) - r) - width / 2
        ends = [(cx + r * math.cos(math.radians(t)), cy - r * math.sin(math.radians(t))) for t in (start, end)]
        return min(math.hypot(x - ex, y - ey) for ex, ey in ends) - width / 2
    return d


def line(points, width):
    def d(x, y):
        return min(segment_distance(x, y, *points[i], *points[i + 1]) for i in range(len(points) - 1)) - width / 2
    return d


def polygon(points):
    def d(x, y):
        inside = False
        n = len(points)
        for i in range(n):
            (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                inside = not inside
        edge = min(segment_distance(x, y, *points[i], *points[(i + 1) % len(points)]) for i in range(n))
        return -edge if inside else edge
    return d


def rect(x0, y0, x1, y1, radius=0.0):
    def d(x, y):
        qx = max(x0 + radius - x, x - (x1 - radius), 0.0)
        qy = max(y0 + radius - y, y - (y1 - radius), 0.0)
        inner = min(max(x0 + radius - x, x - (x1 - radius), y0 + radius - y, y - (y1 - radius)), 0.0)
        return math.hypot(qx, qy) + inner - radius
    return d


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


# Colours: a fill and its rim.
def tone(rgb, rim_factor=0.6):
    return rgb, tuple(int(c * rim_factor) for c in rgb)


BLUE = tone((52, 120, 210))
GREEN = tone((46, 160, 72))
RED = tone((214, 52, 52))
GOLD = tone((222, 170, 40))
BROWN = tone((168, 118, 60))
GREY = tone((150, 150, 150))
STEEL = tone((120, 130, 145))
PAPER = ((252, 252, 250), (110, 110, 110))
WHITE = (255, 255, 255)
INK = (110, 120, 135)


def filled(shape, colours):
    """A shape with its rim: the rim is drawn first, a little larger."""
    fill, rim = colours
    return [(lambda x, y, s=shape: s(x, y) - RIM, rim), (shape, fill)]


def plain(shape, colour):
    return [(shape, colour)]


def sheet(x0, y0, x1, y1, lines=3, ink=INK):
    """A sheet of paper with written lines."""
    layers = filled(rect(x0, y0, x1, y1, 0.03), PAPER)
    step = (y1 - y0) / (lines + 1)
    for i in range(1, lines + 1):
        y = y0 + i * step
        layers += plain(line([(x0 + 0.1, y), (x1 - 0.1, y)], 0.05), ink)
    return layers


def plus(cx, cy, size, colours):
    return filled(union(rect(cx - size, cy - size / 3, cx + size, cy + size / 3),
                        rect(cx - size / 3, cy - size, cx + size / 3, cy + size)), colours)


def minus(cx, cy, size, colours):
    return filled(rect(cx - size, cy - size / 3, cx + size, cy + size / 3), colours)


def cross(cx, cy, size, width, colours):
    return filled(union(line([(cx - size, cy - size), (cx + size, cy + size)], width),
                        line([(cx + size, cy - size), (cx - size, cy + size)], width)), colours)


def no_entry(cx, cy, r):
    return filled(circle(cx, cy, r), RED) + plain(rect(cx - r * 0.62, cy - r * 0.2, cx + r * 0.62, cy + r * 0.2), WHITE)


def person(cx, cy, scale, colours):
    head = circle(cx, cy - 0.22 * scale, 0.17 * scale)
    body = rect(cx - 0.3 * scale, cy + 0.02 * scale, cx + 0.3 * scale, cy + 0.42 * scale, 0.14 * scale)
    return filled(body, colours) + filled(head, tone((240, 200, 160)))


def arrow_head(tip, back, half_width):
    """A triangle pointing at tip from back."""
    (tx, ty), (bx, by) = tip, back
    dx, dy = tx - bx, ty - by
    n = math.hypot(dx, dy)
    px, py = -dy / n * half_width, dx / n * half_width
    return polygon([tip, (bx + px, by + py), (bx - px, by - py)])


def plug(connected):
    """A plug (left) and a socket (right); apart when not connected."""
    gap = 0.0 if connected else 0.14
    cable = GREY if connected else STEEL
    layers = filled(rect(0.02, 0.44, 0.3 - gap, 0.56), cable)
    layers += filled(rect(0.26 - gap, 0.3, 0.46 - gap, 0.7, 0.04), GREEN if connected else STEEL)
    layers += plain(rect(0.46 - gap, 0.37, 0.58 - gap, 0.43), (90, 90, 90))
    layers += plain(rect(0.46 - gap, 0.57, 0.58 - gap, 0.63), (90, 90, 90))
    layers += filled(rect(0.54 + gap, 0.3, 0.74 + gap, 0.7, 0.04), GREEN if connected else STEEL)
    layers += filled(rect(0.7 + gap, 0.44, 0.98, 0.56), cable)
    return layers


ICONS = {
    "up": filled(polygon([(0.5, 0.06), (0.94, 0.5), (0.68, 0.5), (0.68, 0.94), (0.32, 0.94), (0.32, 0.5),
                          (0.06, 0.5)]), BLUE),
    "refresh": filled(union(arc(0.5, 0.52, 0.3, 0.14, 120, 400),
                            arrow_head((0.5 + 0.3 * math.cos(math.radians(40)) + 0.12, 0.36),
                                       (0.5 + 0.3 * math.cos(math.radians(40)) - 0.06, 0.1), 0.16)), GREEN),
    "cut": filled(line([(0.36, 0.62), (0.7, 0.06)], 0.09), STEEL) + filled(line([(0.64, 0.62), (0.3, 0.06)], 0.09),
                                                                          STEEL)
    + filled(ring(0.28, 0.76, 0.13, 0.07), RED) + filled(ring(0.72, 0.76, 0.13, 0.07), RED),
    "copy": sheet(0.08, 0.06, 0.6, 0.68, 3) + sheet(0.4, 0.32, 0.92, 0.94, 3),
    "paste": filled(rect(0.1, 0.14, 0.74, 0.94, 0.06), BROWN) + filled(rect(0.28, 0.05, 0.56, 0.22, 0.04), GREY)
    + sheet(0.42, 0.36, 0.94, 0.96, 3),
    "about": filled(circle(0.5, 0.5, 0.44), BLUE) + plain(circle(0.5, 0.28, 0.08), WHITE)
    + plain(rect(0.43, 0.42, 0.57, 0.78, 0.02), WHITE),
    "apply": filled(line([(0.14, 0.54), (0.4, 0.8), (0.86, 0.2)], 0.16), GREEN),
    "connect": plug(True),
    "disconnect": plug(False),
    "delete": cross(0.5, 0.5, 0.3, 0.17, RED),
    "restore": filled(union(arc(0.52, 0.56, 0.3, 0.14, -60, 150),
                            arrow_head((0.06, 0.44), (0.3, 0.22), 0.17)), GOLD),
    "new": sheet(0.12, 0.06, 0.68, 0.8, 3) + plus(0.7, 0.72, 0.22, GREEN),
    "filter": filled(polygon([(0.08, 0.14), (0.92, 0.14), (0.6, 0.52), (0.6, 0.9), (0.4, 0.78), (0.4, 0.52)]), BLUE),
    "stop-transfer": filled(polygon([(0.5, 0.04), (0.84, 0.34), (0.64, 0.34), (0.64, 0.6), (0.36, 0.6),
                                     (0.36, 0.34), (0.16, 0.34)]), GREEN)
    + filled(rect(0.38, 0.56, 0.94, 0.96, 0.06), RED) + plain(rect(0.5, 0.68, 0.82, 0.84), WHITE),
    "kill-user": person(0.42, 0.5, 1.0, BLUE) + cross(0.74, 0.74, 0.17, 0.12, RED),
    "block-add": no_entry(0.4, 0.4, 0.34) + plus(0.74, 0.74, 0.2, GREEN),
    "block-remove": no_entry(0.4, 0.4, 0.34) + minus(0.74, 0.74, 0.2, BLUE),
    "block-flush": sheet(0.08, 0.06, 0.66, 0.86, 4) + cross(0.72, 0.72, 0.17, 0.12, RED),
    "blocked": no_entry(0.5, 0.5, 0.44),
    "log": sheet(0.14, 0.04, 0.86, 0.96, 5),
    "listing": sheet(0.14, 0.04, 0.86, 0.96, 5, BLUE[0]),
    "listing-secure": sheet(0.14, 0.04, 0.86, 0.96, 5, GOLD[1]),
}


def pixel(layers, x, y):
    colour = None
    for shape, rgb in layers:
        if shape(x, y) <= 0:
            colour = rgb
    return colour


def main():
    pictures = {name: (lambda x, y, layers=layers: pixel(layers, x, y)) for name, layers in ICONS.items()}
    write_pictures(os.path.dirname(os.path.abspath(__file__)), pictures, SAMPLES)


if __name__ == "__main__":
    main()
