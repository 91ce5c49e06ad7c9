#!/usr/bin/env python3
"""Draws the program's icon into a hicolor icon theme tree: a scalable SVG and PNGs of the usual
sizes, all from the one drawing below (four video tiles side by side, as the program tiles its
participants' windows: two faces, a level meter and a chat bubble). The PNGs are rasterised here
with antialiasing, so nothing beyond Python is needed.

    make_icons.py OUTPUT_FOLDER      writes OUTPUT_FOLDER/hicolor/<size>/apps/tessaly.png and
                                     OUTPUT_FOLDER/hicolor/scalable/apps/tessaly.svg
"""
import math
import os
import struct
import sys
import zlib

VIEW = 64  # the drawing's units; every size scales them
SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
NAME = "tessaly"

# The drawing, back to front: (kind, geometry, fill). A fill is a colour, or a vertical gradient
# (top colour, bottom colour) over the shape's height.
WHITE = "#ffffff"
SHAPES = [
    ("rect", (2, 2, 60, 60, 12), ("#3a5068", "#1c2935")),
    # The four tiles.
    ("rect", (8, 8, 22, 22, 4), "#2bb3a3"),
    ("rect", (34, 8, 22, 22, 4), "#f2b33d"),
    ("rect", (8, 34, 22, 22, 4), "#e8604c"),
    ("rect", (34, 34, 22, 22, 4), "#4a90d9"),
    # Two faces.
    ("circle", (19, 16.5, 4), WHITE),
    ("rect", (12, 22, 14, 8, 4), WHITE),
    ("circle", (45, 16.5, 4), WHITE),
    ("rect", (38, 22, 14, 8, 4), WHITE),
    # A level meter.
    ("rect", (12.5, 46, 3, 6, 1.2), WHITE),
    ("rect", (17.5, 42, 3, 10, 1.2), WHITE),
    ("rect", (22.5, 38, 3, 14, 1.2), WHITE),
    # A chat bubble.
    ("rect", (38, 39, 14, 10, 3), WHITE),
    ("polygon", ((41, 48), (46, 48), (40, 53)), WHITE),
]


def rgb(hex_colour):
    return tuple(int(hex_colour[i:i + 2], 16) / 255 for i in (1, 3, 5))


def top_and_height(kind, g):
    if kind == "rect":
        return g[1], g[3]
    if kind == "circle":
        return g[1] - g[2], 2 * g[2]
    ys = [p[1] for p in g]
    return min(ys), max(ys) - min(ys)


def span(kind, g, v):
    """The shape's extent [x0, x1] on the horizontal line at height v, or None."""
    if kind == "rect":
        x, y, w, h, r = g
        if v < y or v > y + h:
            return None
        dy = max(y + r - v, v - (y + h - r), 0)
        dx = r - math.sqrt(max(r * r - dy * dy, 0))
        return x + dx, x + w - dx
    if kind == "circle":
        cx, cy, r = g
        d = r * r - (v - cy) ** 2
        if d < 0:
            return None
        half = math.sqrt(d)
        return cx - half, cx + half
    xs = []
    for (x1, y1), (x2, y2) in zip(g, g[1:] + g[:1]):
        if y1 == y2 or not (min(y1, y2) <= v <= max(y1, y2)):
            continue
        xs.append(x1 + (v - y1) * (x2 - x1) / (y2 - y1))
    return (min(xs), max(xs)) if xs else None


def render(size, sub=8):
    """RGBA rows of the drawing at size x size pixels, premultiplied while drawing."""
    scale = size / VIEW
    pixels = [[0.0] * (4 * size) for _ in range(size)]
    for kind, g, fill in SHAPES:
        top, height = top_and_height(kind, g)
        for row in range(size):
            coverage = [0.0] * size
            for s in range(sub):
                v = (row + (s + 0.5) / sub) / scale
                extent = span(kind, g, v)
                if not extent:
                    continue
                x0, x1 = extent[0] * scale, extent[1] * scale
                for px in range(max(int(x0), 0), min(int(math.ceil(x1)), size)):
                    coverage[px] += (min(x1, px + 1) - max(x0, px)) / sub
            if isinstance(fill, tuple):
                t = min(max(((row + 0.5) / scale - top) / height, 0), 1)
                a, b = rgb(fill[0]), rgb(fill[1])
                colour = tuple(a[i] + (b[i] - a[i]) * t for i in range(3))
            else:
                colour = rgb(fill)
            line = pixels[row]
            for px, c in enumerate(coverage):
                if c <= 0:
                    continue
                c = min(c, 1.0)
                for i in range(3):
                    line[4 * px + i] = colour[i] * c + line[4 * px + i] * (1 - c)
                line[4 * px + 3] = c + line[4 * px + 3] * (1 - c)
    return pixels


def png(size):
    raw = bytearray()
    for line in render(size):
        raw.append(0)  # no filter
        for px in range(size):
            alpha = line[4 * px + 3]
            for i in range(3):
                value = line[4 * px + i] / alpha if alpha > 0 else 0
                raw.append(round(min(max(value, 0), 1) * 255))
            raw.append(round(alpha * 255))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def svg():
    defs, body = [], []
    for n, (kind, g, fill) in enumerate(SHAPES):
        if isinstance(fill, tuple):
            gid = "shade%d" % n
            defs.append('<linearGradient id="%s" x1="0" y1="0" x2="0" y2="1">'
                        '<stop offset="0" stop-color="%s"/><stop offset="1" stop-color="%s"/></linearGradient>'
                        % (gid, fill[0], fill[1]))
            paint = "url(#%s)" % gid
        else:
            paint = fill
        if kind == "rect":
            body.append('<rect x="%g" y="%g" width="%g" height="%g" rx="%g" fill="%s"/>' % (g + (paint,)))
        elif kind == "circle":
            body.append('<circle cx="%g" cy="%g" r="%g" fill="%s"/>' % (g + (paint,)))
        else:
            points = " ".join("%g,%g" % p for p in g)
            body.append('<polygon points="%s" fill="%s"/>' % (points, paint))
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">\n'
            '  <title>Tessaly</title>\n  <defs>%s</defs>\n  %s\n</svg>\n'
            % (VIEW, VIEW, VIEW, VIEW, "".join(defs), "\n  ".join(body)))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = os.path.join(sys.argv[1], "hicolor")
    for size in SIZES:
        write(os.path.join(out, "%dx%d" % (size, size), "apps", NAME + ".png"), png(size))
    write(os.path.join(out, "scalable", "apps", NAME + ".svg"), svg().encode())


if __name__ == "__main__":
    main()
