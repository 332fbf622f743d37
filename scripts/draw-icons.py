#!/usr/bin/env python3
"""Draws the program's own icons as PNG files (no outside artwork).

Every picture is built from a few flat shapes described by signed distance
functions (discs, ellipses, rounded rectangles, polygons, thick lines and
arcs), combined with union/intersection/difference and painted with
anti-aliased edges. Shapes are given in a design grid (64 units across by
default) and scaled to the output size.

Run once with `python3 scripts/draw-icons.py`; the PNGs are committed under
resources/images/ with exactly the names the forms and the code use.
"""
import math
import os
import struct
import sys
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "images")


# --------------------------------------------------------------------------
# PNG output


def write_png(path, w, h, rgba_rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


# --------------------------------------------------------------------------
# Shapes: a signed distance (negative inside) plus a bounding box, both in
# design units.

INF = float("inf")


class Shape:
    def __init__(self, sdf, box):
        self.sdf = sdf
        self.box = box  # (x0, y0, x1, y1)

    def __or__(self, other):
        a, b = self.sdf, other.sdf
        return Shape(lambda x, y: min(a(x, y), b(x, y)), union_box(self.box, other.box))

    def __and__(self, other):
        a, b = self.sdf, other.sdf
        return Shape(lambda x, y: max(a(x, y), b(x, y)), meet_box(self.box, other.box))

    def __sub__(self, other):
        a, b = self.sdf, other.sdf
        return Shape(lambda x, y: max(a(x, y), -b(x, y)), self.box)

    def stroke(self, width):
        """The band of the given width centred on the outline."""
        a, half = self.sdf, width / 2.0
        return Shape(lambda x, y: abs(a(x, y)) - half, grow(self.box, half))

    def inset(self, d):
        """The shape shrunk (d > 0) or grown (d < 0) by d."""
        a = self.sdf
        return Shape(lambda x, y: a(x, y) + d, grow(self.box, max(0.0, -d)))

    def moved(self, dx, dy):
        a = self.sdf
        x0, y0, x1, y1 = self.box
        return Shape(lambda x, y: a(x - dx, y - dy), (x0 + dx, y0 + dy, x1 + dx, y1 + dy))


def union_box(a, b):
    return (min(a[0], b[0]), min(a[1], b[1]), max(a[2], b[2]), max(a[3], b[3]))


def meet_box(a, b):
    return (max(a[0], b[0]), max(a[1], b[1]), min(a[2], b[2]), min(a[3], b[3]))


def grow(box, d):
    return (box[0] - d, box[1] - d, box[2] + d, box[3] + d)


def union(*shapes):
    out = shapes[0]
    for s in shapes[1:]:
        out = out | s
    return out


def disc(cx, cy, r):
    return Shape(lambda x, y: math.hypot(x - cx, y - cy) - r, (cx - r, cy - r, cx + r, cy + r))


def ring(cx, cy, r, width):
    return disc(cx, cy, r).stroke(width)


def ellipse(cx, cy, rx, ry):
    m = min(rx, ry)

    def sdf(x, y):
        return (math.hypot((x - cx) / rx, (y - cy) / ry) - 1.0) * m
    return Shape(sdf, (cx - rx, cy - ry, cx + rx, cy + ry))


def rrect(x0, y0, x1, y1, r=0.0):
    cx, cy = (x0 + x1) / 2.0, (y0 + y1) / 2.0
    hx, hy = (x1 - x0) / 2.0 - r, (y1 - y0) / 2.0 - r

    def sdf(x, y):
        qx, qy = abs(x - cx) - hx, abs(y - cy) - hy
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r
    return Shape(sdf, (x0, y0, x1, y1))


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy
    t = 0.0 if ll == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / ll))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def poly(points):
    pts = list(points)
    n = len(pts)
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]

    def sdf(x, y):
        d = INF
        inside = False
        j = n - 1
        for i in range(n):
            ax, ay = pts[j]
            bx, by = pts[i]
            d = min(d, seg_dist(x, y, ax, ay, bx, by))
            if (by > y) != (ay > y) and x < (ax - bx) * (y - by) / (ay - by) + bx:
                inside = not inside
            j = i
        return -d if inside else d
    return Shape(sdf, (min(xs), min(ys), max(xs), max(ys)))


def line(points, width):
    """A thick polyline with round ends and joints."""
    pts = list(points)
    half = width / 2.0
    xs = [p[0] for p in pts]
    ys = [p[1] for p in pts]

    def sdf(x, y):
        return min(seg_dist(x, y, *pts[i], *pts[i + 1]) for i in range(len(pts) - 1)) - half
    return Shape(sdf, (min(xs) - half, min(ys) - half, max(xs) + half, max(ys) + half))


def arc(cx, cy, r, a0, a1, width):
    """A thick arc from angle a0 to a1 (degrees, counter-clockwise on screen,
    0 pointing right), with round ends."""
    half = width / 2.0
    s0, s1 = math.radians(a0), math.radians(a1)
    span = (s1 - s0) % (2 * math.pi) or 2 * math.pi
    e0 = (cx + r * math.cos(s0), cy - r * math.sin(s0))
    e1 = (cx + r * math.cos(s1), cy - r * math.sin(s1))

    def sdf(x, y):
        ang = math.atan2(-(y - cy), x - cx)
        if (ang - s0) % (2 * math.pi) <= span:
            d = abs(math.hypot(x - cx, y - cy) - r)
        else:
            d = min(math.hypot(x - e0[0], y - e0[1]), math.hypot(x - e1[0], y - e1[1]))
        return d - half
    R = r + half
    return Shape(sdf, (cx - R, cy - R, cx + R, cy + R))


def point_on(cx, cy, r, a):
    return (cx + r * math.cos(math.radians(a)), cy - r * math.sin(math.radians(a)))


def arrow_head(tip, direction, length, width):
    """A filled triangle with its point at tip, pointing along direction
    (degrees, counter-clockwise on screen)."""
    a = math.radians(direction)
    ux, uy = math.cos(a), -math.sin(a)
    bx, by = tip[0] - ux * length, tip[1] - uy * length
    nx, ny = -uy, ux
    return poly([tip, (bx + nx * width / 2, by + ny * width / 2), (bx - nx * width / 2, by - ny * width / 2)])


def rotated(points, cx, cy, deg):
    a = math.radians(deg)
    c, s = math.cos(a), math.sin(a)
    return [(cx + (x - cx) * c - (y - cy) * s, cy + (x - cx) * s + (y - cy) * c) for x, y in points]


# --------------------------------------------------------------------------
# Canvas


def rgb(hexcode, alpha=255):
    h = hexcode.lstrip("#")
    return (int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16), alpha)


def darker(color, f=0.62):
    return (int(color[0] * f), int(color[1] * f), int(color[2] * f), color[3])


def lighter(color, f=0.45):
    return tuple(int(c + (255 - c) * f) for c in color[:3]) + (color[3],)


class Canvas:
    def __init__(self, width, height, design=64.0):
        self.w, self.h = width, height
        self.s = width / float(design)  # pixels per design unit
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]  # premultiplied

    def fill(self, shape, color, outline=None, width=2.0):
        """Paints the shape; with an outline colour, also a band of the given
        width (design units) along its edge, half of it inside."""
        if outline is not None:
            self._paint(shape.inset(-width / 2.0), outline)
            self._paint(shape.inset(width / 2.0), color)
        else:
            self._paint(shape, color)

    def _paint(self, shape, color):
        s = self.s
        x0, y0, x1, y1 = shape.box
        if x1 <= x0 or y1 <= y0:
            return
        px0 = max(0, int(math.floor(x0 * s)) - 1)
        py0 = max(0, int(math.floor(y0 * s)) - 1)
        px1 = min(self.w, int(math.ceil(x1 * s)) + 1)
        py1 = min(self.h, int(math.ceil(y1 * s)) + 1)
        cr, cg, cb, ca = color
        ca /= 255.0
        sdf = shape.sdf
        for py in range(py0, py1):
            y = (py + 0.5) / s
            row = py * self.w
            for px in range(px0, px1):
                d = sdf((px + 0.5) / s, y) * s
                cov = 0.5 - d
                if cov <= 0.0:
                    continue
                a = ca * (1.0 if cov >= 1.0 else cov)
                p = self.px[row + px]
                k = 1.0 - a
                p[0] = cr * a + p[0] * k
                p[1] = cg * a + p[1] * k
                p[2] = cb * a + p[2] * k
                p[3] = a + p[3] * k

    def save(self, name):
        rows = []
        for y in range(self.h):
            row = bytearray()
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                if a <= 0.0:
                    row += b"\x00\x00\x00\x00"
                else:
                    row += bytes((min(255, int(r / a + 0.5)), min(255, int(g / a + 0.5)),
                                  min(255, int(b / a + 0.5)), min(255, int(a * 255 + 0.5))))
            rows.append(row)
        write_png(os.path.join(OUT, name), self.w, self.h, rows)


# --------------------------------------------------------------------------
# Palette

WHITE = rgb("ffffff")
PAPER = rgb("fbfbf8")
INK = rgb("3a3f45")
GREY = rgb("9aa1a8")
LGREY = rgb("dde1e5")
DGREY = rgb("5d646b")
BLUE = rgb("3a7bd5")
DBLUE = rgb("1f4f8f")
SKY = rgb("8cc4f0")
GREEN = rgb("3daa4f")
DGREEN = rgb("23743a")
RED = rgb("d9413a")
DRED = rgb("8e231e")
YELLOW = rgb("f5c443")
ORANGE = rgb("ef8c2c")
GOLD = rgb("e0b43a")
BROWN = rgb("a8703f")
DBROWN = rgb("6b4424")
PINK = rgb("f2a0b8")
PURPLE = rgb("7a59c2")


# --------------------------------------------------------------------------
# Pictograms shared by several icons (design grid 64)


def person_shape(cx, top, k=1.0):
    """Head and shoulders; top is the top of the head, k the scale."""
    head = disc(cx, top + 9 * k, 9 * k)
    body = ellipse(cx, top + 40 * k, 17 * k, 18 * k) & rrect(cx - 18 * k, top + 21 * k, cx + 18 * k, top + 40 * k)
    return head | body


def draw_person(c, cx, top, k, color, edge=None):
    c.fill(person_shape(cx, top, k), color, edge or darker(color), 2.0 * k)


def draw_group(c, color_back, color_front, dy=0.0):
    draw_person(c, 20, 8 + dy, 0.8, color_back)
    draw_person(c, 44, 8 + dy, 0.8, color_back)
    # a white rim separates the front member from those behind
    c.fill(person_shape(32, 15 + dy, 1.0).inset(-2.5), WHITE)
    draw_person(c, 32, 15 + dy, 1.0, color_front)


def badge(c, cx, cy, r, color, glyph):
    """A round mark in a corner: glyph is 'plus', 'minus', 'tick', 'cross'."""
    c.fill(disc(cx, cy, r + 1.5), WHITE)
    c.fill(disc(cx, cy, r), color, darker(color), 1.5)
    w = r * 0.36
    a = r * 0.55
    if glyph == "plus":
        c.fill(line([(cx - a, cy), (cx + a, cy)], w) | line([(cx, cy - a), (cx, cy + a)], w), WHITE)
    elif glyph == "minus":
        c.fill(line([(cx - a, cy), (cx + a, cy)], w), WHITE)
    elif glyph == "tick":
        c.fill(line([(cx - a, cy), (cx - a * 0.2, cy + a * 0.75), (cx + a, cy - a * 0.7)], w), WHITE)
    elif glyph == "cross":
        b = a * 0.85
        c.fill(line([(cx - b, cy - b), (cx + b, cy + b)], w) | line([(cx + b, cy - b), (cx - b, cy + b)], w), WHITE)


def draw_magnifier(c, cx, cy, r, k=1.0):
    c.fill(line([(cx + r * 0.7, cy + r * 0.7), (cx + r * 1.75, cy + r * 1.75)], 6 * k), DGREY)
    c.fill(disc(cx, cy, r), rgb("d8ecfb", 200))
    c.fill(ring(cx, cy, r, 4 * k), INK)
    c.fill(arc(cx, cy, r * 0.62, 100, 170, 2.2 * k), WHITE)


def draw_card(c, x0, y0, x1, y1, color=BLUE):
    """A contactless badge: a card with a chip and radio waves."""
    c.fill(rrect(x0, y0, x1, y1, 5), color, darker(color), 2.0)
    w, h = x1 - x0, y1 - y0
    cx0, cy0 = x0 + w * 0.14, y0 + h * 0.3
    c.fill(rrect(cx0, cy0, cx0 + w * 0.26, cy0 + h * 0.4, 2), GOLD, darker(GOLD), 1.2)
    c.fill(line([(cx0 + w * 0.13, cy0), (cx0 + w * 0.13, cy0 + h * 0.4)], 1.0), darker(GOLD))
    wx, wy = x0 + w * 0.56, y0 + h * 0.5
    for i, rr in enumerate((h * 0.16, h * 0.3, h * 0.44)):
        c.fill(arc(wx, wy, rr, -40, 40, 2.6), WHITE)


def draw_page(c, x0, y0, x1, y1, fold=8.0, color=PAPER):
    c.fill(poly([(x0, y0), (x1 - fold, y0), (x1, y0 + fold), (x1, y1), (x0, y1)]), color, GREY, 2.0)
    c.fill(poly([(x1 - fold, y0), (x1 - fold, y0 + fold), (x1, y0 + fold)]), LGREY, GREY, 1.5)


def draw_calendar(c, x0=8, y0=10, x1=56, y1=58, header=RED):
    c.fill(rrect(x0, y0, x1, y1, 4), PAPER, GREY, 2.0)
    c.fill(rrect(x0, y0, x1, y0 + 11, 4) | rrect(x0, y0 + 5, x1, y0 + 11), header, darker(header), 2.0)
    for rx in (x0 + (x1 - x0) * 0.3, x0 + (x1 - x0) * 0.7):
        c.fill(rrect(rx - 2, y0 - 5, rx + 2, y0 + 5, 2), DGREY)


def calendar_grid(c, cols, rows, x0=12, y0=25, x1=52, y1=54, mark=None, color=LGREY, gap=2.0):
    cw = (x1 - x0 + gap) / cols
    rh = (y1 - y0 + gap) / rows
    for j in range(rows):
        for i in range(cols):
            cell = rrect(x0 + i * cw, y0 + j * rh, x0 + (i + 1) * cw - gap, y0 + (j + 1) * rh - gap, 1)
            c.fill(cell, BLUE if mark == (i, j) else color)


def draw_door(c, leaf=True):
    c.fill(rrect(12, 6, 44, 60, 2), DBROWN)
    c.fill(rrect(16, 10, 40, 60), rgb("3b2a1c"))
    if leaf:
        c.fill(rrect(16, 10, 40, 60), BROWN, DBROWN, 1.5)
        c.fill(disc(35, 36, 2.2), YELLOW)


def draw_clock(c, cx, cy, r, hands=((0, -0.6), (0.45, 0.2))):
    c.fill(disc(cx, cy, r), WHITE, INK, 3.0)
    for i in range(12):
        a = i * 30
        p0 = point_on(cx, cy, r * 0.78, a)
        p1 = point_on(cx, cy, r * 0.66 if i % 3 == 0 else r * 0.72, a)
        c.fill(line([p0, p1], 1.8 if i % 3 == 0 else 1.0), DGREY)
    for hx, hy in hands:
        c.fill(line([(cx, cy), (cx + hx * r, cy + hy * r)], 3.0), INK)
    c.fill(disc(cx, cy, 2.2), RED)


def arc_arrow(c, cx, cy, r, start, end, color, width=5.0, head=None, ccw=True):
    """A thick arc from angle start to angle end, turning counter-clockwise
    on screen (or clockwise), with an arrow head at its end."""
    head = head or width * 2.6
    if ccw:
        c.fill(arc(cx, cy, r, start, end, width), color)
        direction = end + 90
    else:
        c.fill(arc(cx, cy, r, end, start, width), color)
        direction = end - 90
    ex, ey = point_on(cx, cy, r, end)
    a = math.radians(direction)
    tip = (ex + math.cos(a) * head * 0.75, ey - math.sin(a) * head * 0.75)
    c.fill(arrow_head(tip, direction, head, head * 1.25), color)


def circular_arrows(c, cx, cy, r, color, width=5.0):
    arc_arrow(c, cx, cy, r, 160, 20, color, width, ccw=False)
    arc_arrow(c, cx, cy, r, 340, 200, color, width, ccw=False)


def restore_arrow(c, cx, cy, r, color, width=4.5):
    """An arrow turning back (counter-clockwise on screen)."""
    arc_arrow(c, cx, cy, r, 280, 150, color, width)


def gear_shape(cx, cy, r, teeth=8, hole=0.4):
    body = disc(cx, cy, r * 0.78)
    tw = r * 0.36
    parts = [body]
    for i in range(teeth):
        pts = [(cx - tw / 2, cy - r), (cx + tw / 2, cy - r), (cx + tw / 2 + 1.5, cy - r * 0.6), (cx - tw / 2 - 1.5, cy - r * 0.6)]
        parts.append(poly(rotated(pts, cx, cy, i * 360.0 / teeth)))
    return union(*parts) - disc(cx, cy, r * hole)


def database(c, cx, top, w, h, color=BLUE):
    rx, ry = w / 2.0, h * 0.16
    body = rrect(cx - rx, top + ry, cx + rx, top + h - ry) | ellipse(cx, top + h - ry, rx, ry)
    c.fill(body | ellipse(cx, top + ry, rx, ry), color, darker(color), 2.0)
    for f in (0.38, 0.64):
        yy = top + ry + (h - 2 * ry) * f
        c.fill(arc(cx, yy - ry, rx * 1.0, 180, 360, 1.6) & rrect(cx - rx + 1, yy - ry, cx + rx - 1, yy + 2),
               darker(color, 0.75))
    c.fill(ellipse(cx, top + ry, rx - 1, ry - 1), lighter(color), darker(color), 1.6)


def connector(c, cx, cy, k=1.0, body=rgb("b7bec6"), cable=True):
    """A nine-pin serial connector seen from the front, cable leaving downwards."""
    if cable:
        c.fill(line([(cx, cy + 9 * k), (cx, cy + 24 * k)], 7 * k), DGREY)
    shell = poly([(cx - 24 * k, cy - 11 * k), (cx + 24 * k, cy - 11 * k), (cx + 17 * k, cy + 11 * k), (cx - 17 * k, cy + 11 * k)])
    c.fill(shell.inset(-1.0 * k), body, darker(body, 0.55), 2.5 * k)
    inner = poly([(cx - 19 * k, cy - 7 * k), (cx + 19 * k, cy - 7 * k), (cx + 14 * k, cy + 7 * k), (cx - 14 * k, cy + 7 * k)])
    c.fill(inner, rgb("33383d"))
    for i in range(5):
        c.fill(disc(cx - 12 * k + i * 6 * k, cy - 2.5 * k, 1.9 * k), GOLD)
    for i in range(4):
        c.fill(disc(cx - 9 * k + i * 6 * k, cy + 3.5 * k, 1.9 * k), GOLD)


# --------------------------------------------------------------------------
# The icons. Each function draws one picture on a canvas.


def icon_kelo(c):
    c.fill(rrect(3, 3, 61, 61, 12), rgb("1e5aaa"), DBLUE, 2.0)
    k = line([(22, 15), (22, 49)], 8) | line([(44, 15), (25, 33), (45, 49)], 8)
    c.fill(k, WHITE)


def icon_ok(c):
    c.fill(disc(32, 32, 28), GREEN, DGREEN, 3.0)
    c.fill(line([(18, 33), (28, 43), (46, 22)], 7), WHITE)


def icon_ko(c):
    c.fill(disc(32, 32, 28), RED, DRED, 3.0)
    c.fill(line([(21, 21), (43, 43)], 7) | line([(43, 21), (21, 43)], 7), WHITE)


def icon_unknown(c):
    c.fill(rrect(1, 1, 63, 63, 3), rgb("ececec"), GREY, 1.0)
    c.fill(person_shape(32, 12, 1.35) & rrect(0, 0, 64, 63), rgb("ababab"))


def icon_user_offline(c):
    c.fill(rrect(2, 2, 62, 62, 6), rgb("eef1f4"), LGREY, 1.5)
    c.fill(person_shape(32, 11, 1.3) & rrect(2, 2, 62, 61), GREY)


def icon_open(c):
    c.fill(rrect(10, 4, 50, 62, 2), DBROWN)
    c.fill(rrect(14, 8, 46, 62), rgb("fff3c4"))  # light through the opening
    c.fill(poly([(14, 8), (28, 13), (28, 58), (14, 62)]), BROWN, DBROWN, 1.5)
    c.fill(disc(24.5, 36, 1.8), YELLOW)
    c.fill(poly([(34, 62), (46, 62), (58, 63.5), (40, 63.5)]), rgb("f5d77a", 160))


def icon_exit(c):
    draw_door(c)
    c.fill(line([(30, 34), (52, 34)], 7), RED)
    c.fill(arrow_head((62, 34), 0, 14, 20), RED, DRED, 1.5)


def icon_ingresso(c):
    draw_door(c, leaf=False)
    c.fill(rrect(16, 10, 40, 60), rgb("fff3c4"))
    draw_person(c, 29, 22, 0.62, BLUE)
    c.fill(line([(60, 40), (44, 40)], 6), GREEN)
    c.fill(arrow_head((34, 40), 180, 12, 18), GREEN, DGREEN, 1.5)


def icon_monitor(c):
    c.fill(poly([(26, 50), (38, 50), (42, 58), (22, 58)]), DGREY)
    c.fill(rrect(14, 56, 50, 60, 2), DGREY)
    c.fill(rrect(4, 8, 60, 50, 4), INK)
    c.fill(rrect(8, 12, 56, 45, 2), rgb("153049"))
    c.fill(line([(11, 31), (21, 31), (25, 22), (31, 40), (36, 17), (41, 31), (53, 31)], 3), rgb("4be37a"))


def icon_people(c):
    draw_group(c, rgb("6d9bd8"), BLUE)


def icon_group_dark(c):
    draw_group(c, DGREY, INK)


def icon_send_group(c):
    draw_person(c, 17, 12, 0.7, rgb("6d9bd8"))
    c.fill(person_shape(26, 18, 0.85).inset(-2.5), WHITE)
    draw_person(c, 26, 18, 0.85, BLUE)
    c.fill(line([(38, 42), (52, 42)], 6), GREEN)
    c.fill(arrow_head((62, 42), 0, 12, 18), GREEN, DGREEN, 1.5)


def icon_admin_key(c):
    draw_person(c, 26, 6, 1.1, BLUE)
    key(c, 40, 38, 0.55, angle=-40)


def key(c, cx, cy, k=1.0, angle=0.0):
    """A key with its bow at (cx, cy), the blade going right, turned by angle."""
    blade = [(cx + 8 * k, cy - 3 * k), (cx + 40 * k, cy - 3 * k), (cx + 40 * k, cy + 3 * k), (cx + 8 * k, cy + 3 * k)]
    tooth1 = [(cx + 28 * k, cy + 2 * k), (cx + 33 * k, cy + 2 * k), (cx + 33 * k, cy + 11 * k), (cx + 28 * k, cy + 11 * k)]
    tooth2 = [(cx + 35 * k, cy + 2 * k), (cx + 40 * k, cy + 2 * k), (cx + 40 * k, cy + 8 * k), (cx + 35 * k, cy + 8 * k)]
    shape = disc(cx, cy, 12 * k) | poly(rotated(blade, cx, cy, angle)) | poly(rotated(tooth1, cx, cy, angle)) \
        | poly(rotated(tooth2, cx, cy, angle))
    shape = shape - disc(cx - 4 * k, cy, 4 * k)
    c.fill(shape, GOLD, darker(GOLD), 2.5 * k if k > 0.7 else 1.8)


def icon_key(c):
    key(c, 17, 24, 1.0, angle=35)


def icon_query_history(c):
    arc_arrow(c, 32, 33, 26, -50, 200, BLUE, 4.5)
    draw_clock(c, 32, 33, 19, hands=((0, -0.62), (0.42, 0.18)))


def icon_settings(c):
    c.fill(gear_shape(32, 32, 27), GREY, DGREY, 2.5)
    c.fill(ring(32, 32, 11, 2.0), DGREY)


def icon_serial(c):
    connector(c, 32, 26, 1.15)


def icon_serial_small(c):
    connector(c, 32, 25, 1.2, cable=False)


def icon_serial_state(ok):
    def draw(c):
        connector(c, 25, 21, 0.95, cable=False)
        badge(c, 50, 35, 12.5, GREEN if ok else RED, "tick" if ok else "cross")
    return draw


def icon_help(c):
    c.fill(disc(32, 32, 28), BLUE, DBLUE, 3.0)
    c.fill(arc(32, 24, 9, -90, 180, 6.5), WHITE)
    c.fill(line([(32, 33), (32, 38)], 6.5), WHITE)
    c.fill(disc(32, 47, 4), WHITE)


def icon_apply(c):
    tick = line([(10, 34), (25, 49), (54, 16)], 11)
    c.fill(tick, GREEN, DGREEN, 2.5)


def icon_edit_delete(c):
    x = line([(14, 14), (50, 50)], 11) | line([(50, 14), (14, 50)], 11)
    c.fill(x, RED, DRED, 2.5)


def icon_trash(c):
    c.fill(rrect(25, 5, 39, 13, 3) - rrect(28, 8, 36, 13), DGREY)
    c.fill(poly([(14, 17), (50, 17), (46, 60), (18, 60)]), rgb("a9b2ba"), DGREY, 2.5)
    for xx, b in ((24, 23.5), (32, 32), (40, 40.5)):
        c.fill(line([(xx, 23), (b, 53)], 3), rgb("7b848c"))
    c.fill(rrect(9, 11, 55, 18, 2.5), rgb("8d969e"), DGREY, 2.0)


def icon_nav(kind):
    def draw(c):
        c.fill(disc(32, 32, 28), BLUE, DBLUE, 3.0)
        if kind == "first":
            c.fill(poly([(42, 18), (42, 46), (24, 32)]), WHITE)
            c.fill(rrect(18, 18, 23, 46, 1), WHITE)
        elif kind == "previous":
            c.fill(poly([(40, 17), (40, 47), (20, 32)]), WHITE)
        elif kind == "next":
            c.fill(poly([(24, 17), (24, 47), (44, 32)]), WHITE)
        else:
            c.fill(poly([(22, 18), (22, 46), (40, 32)]), WHITE)
            c.fill(rrect(41, 18, 46, 46, 1), WHITE)
    return draw


def icon_rfid(c):
    draw_card(c, 4, 12, 60, 52)


def icon_change_rfid(c):
    draw_card(c, 2, 4, 50, 38)
    c.fill(disc(45, 45, 17), WHITE)
    circular_arrows(c, 45, 45, 12, GREEN, 4.5)


def icon_search_rfid(c):
    draw_card(c, 2, 4, 52, 40)
    c.fill(disc(38, 38, 14), WHITE)
    draw_magnifier(c, 36, 36, 11)


def icon_pictures(c):
    c.fill(rrect(4, 10, 60, 54, 3), WHITE, DGREY, 2.5)
    c.fill(rrect(9, 15, 55, 49), SKY)
    c.fill(disc(44, 24, 5), YELLOW)
    c.fill(poly([(9, 49), (9, 41), (23, 26), (35, 40), (41, 34), (55, 46), (55, 49)]), GREEN)
    c.fill(poly([(17, 33), (23, 26), (29, 33), (25, 31), (23, 34), (20, 31)]), WHITE)


def icon_insert_image(c):
    c.fill(rrect(2, 6, 52, 46, 3), WHITE, DGREY, 2.5)
    c.fill(rrect(7, 11, 47, 41), SKY)
    c.fill(disc(38, 19, 4), YELLOW)
    c.fill(poly([(7, 41), (7, 35), (19, 22), (30, 34), (35, 29), (47, 39), (47, 41)]), GREEN)
    badge(c, 48, 48, 13, GREEN, "plus")


def icon_cake(c):
    c.fill(ellipse(32, 56, 28, 5), LGREY, GREY, 1.5)
    c.fill(rrect(10, 34, 54, 55, 4), rgb("b7764a"), darker(rgb("b7764a")), 2.0)
    c.fill(rrect(10, 43, 54, 47), PINK)
    icing = rrect(10, 30, 54, 37, 3) | union(*[disc(14 + 6 * i, 37, 3.2) for i in range(8)])
    c.fill(icing, WHITE, rgb("e3d7cf"), 1.2)
    for xx, col in ((20, SKY), (32, PINK), (44, rgb("a4d77a"))):
        c.fill(rrect(xx - 2, 16, xx + 2, 31, 1), col, darker(col), 1.2)
        c.fill(poly([(xx, 4), (xx + 3.5, 11), (xx, 14), (xx - 3.5, 11)]) | disc(xx, 11, 3.2), ORANGE)
        c.fill(disc(xx, 11.5, 1.6), YELLOW)


def icon_email(c):
    c.fill(rrect(4, 14, 60, 52, 3), WHITE, DGREY, 2.5)
    c.fill(line([(6, 16), (32, 37), (58, 16)], 3), DGREY)
    c.fill(line([(6, 50), (25, 32)], 2) | line([(58, 50), (39, 32)], 2), GREY)


def icon_contact_new(c):
    draw_person(c, 26, 6, 1.1, BLUE)
    badge(c, 47, 46, 13, GREEN, "plus")


def icon_find_user(c):
    draw_person(c, 24, 4, 1.05, BLUE)
    c.fill(disc(42, 40, 14), WHITE)
    draw_magnifier(c, 40, 38, 11)


def icon_save(c):
    c.fill(poly([(6, 8), (50, 8), (58, 16), (58, 58), (6, 58)]).inset(-0.5), rgb("2f5f9e"), DBLUE, 2.5)
    c.fill(rrect(17, 8, 45, 24, 1), rgb("c6ced6"), DGREY, 1.5)
    c.fill(rrect(36, 11, 41, 21, 1), rgb("3b4450"))
    c.fill(rrect(13, 33, 51, 58, 2), PAPER, DGREY, 1.5)
    for yy in (40, 46, 52):
        c.fill(line([(18, yy), (46, yy)], 1.8), GREY)


def icon_undo(c):
    arc_arrow(c, 36, 36, 19, -80, 160, BLUE, 8.0, head=18)


def icon_daily(glyph):
    def draw(c):
        draw_calendar(c, 6, 10, 50, 54)
        calendar_grid(c, 4, 3, 10, 25, 46, 50, mark=(1, 1) if glyph == "plus" else None)
        badge(c, 48, 48, 13, GREEN if glyph == "plus" else RED, glyph if glyph == "plus" else "cross")
    return draw


def icon_calendar(c):
    draw_calendar(c)
    calendar_grid(c, 4, 3, mark=(2, 1))


def icon_calendar_day(c):
    draw_calendar(c, header=BLUE)
    # one big day: the figure 1
    c.fill(line([(27, 33), (33, 28), (33, 52)], 5) | line([(27, 52), (39, 52)], 4.5), INK)


def icon_calendar_month(c):
    draw_calendar(c, header=GREEN)
    calendar_grid(c, 7, 5, 11, 25, 53, 55, color=rgb("b9d3f2"), gap=1.5)


def icon_printer(c):
    c.fill(rrect(16, 6, 48, 28), PAPER, GREY, 2.0)
    c.fill(rrect(4, 22, 60, 46, 5), rgb("aab2ba"), DGREY, 2.5)
    c.fill(disc(52, 30, 2.2), GREEN)
    c.fill(rrect(14, 38, 50, 60), PAPER, GREY, 2.0)
    for yy in (45, 50, 55):
        c.fill(line([(19, yy), (45, yy)], 1.8), GREY)


def icon_traffic_light(c):
    c.fill(rrect(28, 54, 36, 63), DGREY)
    c.fill(rrect(17, 2, 47, 56, 7), INK)
    for yy, col in ((14, RED), (29, YELLOW), (44, GREEN)):
        c.fill(disc(32, yy, 6.5), col, darker(col), 1.2)


def icon_backup_restore(c):
    database(c, 28, 8, 34, 46)
    c.fill(disc(46, 46, 15), WHITE)
    restore_arrow(c, 46, 46, 10, GREEN)


def icon_backup_settings(c):
    c.fill(gear_shape(27, 27, 23), GREY, DGREY, 2.0)
    c.fill(disc(46, 46, 15), WHITE)
    restore_arrow(c, 46, 46, 10, GREEN)


def icon_corso(c):
    # a dumbbell: a course or activity of the facility
    bar = rrect(10, 29, 54, 35, 2)
    c.fill(bar, rgb("aab2ba"), DGREY, 1.5)
    for x0, x1, h in ((11, 18, 14), (18, 23, 10), (46, 53, 14), (41, 46, 10)):
        c.fill(rrect(x0, 32 - h, x1, 32 + h, 2), INK, rgb("1d2024"), 1.5)
    c.fill(rrect(4, 29, 11, 35, 2) | rrect(53, 29, 60, 35, 2), DGREY)


def icon_dupli(c):
    draw_page(c, 6, 4, 38, 46)
    draw_page(c, 18, 14, 50, 58)
    for yy in (28, 34, 40, 46):
        c.fill(line([(23, yy), (44, yy)], 2), GREY)
    badge(c, 48, 48, 12, RED, "minus")


def icon_internet(c):
    globe = disc(32, 32, 27)
    c.fill(globe, BLUE, DBLUE, 2.5)
    lines_ = [ellipse(32, 32, 12, 26).stroke(2.5), line([(6, 32), (58, 32)], 2.5), line([(32, 6), (32, 58)], 2.5),
              (ellipse(32, 32, 26, 38).stroke(2.5) & rrect(6, 16, 58, 19)),
              line([(10, 19), (54, 19)], 2.5), line([(10, 45), (54, 45)], 2.5)]
    c.fill(union(*lines_) & globe.inset(1.5), SKY)


def icon_send_to(c):
    # a message leaving for the device
    c.fill(poly([(6, 8), (40, 8), (40, 34), (20, 34), (12, 42), (13, 34), (6, 34)]).inset(-0.5), WHITE, DGREY, 2.5)
    for yy, x1 in ((16, 34), (22, 34), (28, 26)):
        c.fill(line([(12, yy), (x1, yy)], 2), GREY)
    c.fill(line([(26, 50), (44, 50)], 6), GREEN)
    c.fill(arrow_head((58, 50), 0, 14, 20), GREEN, DGREEN, 1.5)


def icon_radio(checked):
    def draw(c):
        c.fill(disc(12, 12, 10), WHITE, DGREY if not checked else DBLUE, 2.0)
        if checked:
            c.fill(disc(12, 12, 5.5), BLUE)
    return draw


def icon_page(color, mark):
    def draw(c):
        draw_page(c, 5, 2, 27, 30, fold=6)
        for yy in (7.5, 10.5, 13.5):
            c.fill(line([(8, yy), (22, yy)], 1.2), GREY)
        c.fill(rrect(8, 17, 24, 27, 1.5), color)
        mark(c)
    return draw


def pdf_mark(c):
    c.fill(line([(11, 25), (16, 19), (21, 25)], 1.6), WHITE)


def html_mark(c):
    c.fill(line([(12, 19), (10, 22), (12, 25)], 1.4) | line([(20, 19), (22, 22), (20, 25)], 1.4)
           | line([(17.5, 19), (14.5, 25)], 1.4), WHITE)


# name -> (width, height, design width, drawing)
ICONS = {
    "kelo.png": (64, 64, 64, icon_kelo),
    "ok.png": (32, 32, 64, icon_ok),
    "ko.png": (32, 32, 64, icon_ko),
    "unknown.png": (128, 128, 64, icon_unknown),
    "open.png": (64, 64, 64, icon_open),
    "pdf.png": (32, 32, 32, icon_page(RED, pdf_mark)),
    "html.png": (32, 32, 32, icon_page(BLUE, html_mark)),
    "monitor.png": (64, 64, 64, icon_monitor),
    "people.png": (64, 64, 64, icon_people),
    "admin_key.png": (64, 64, 64, icon_admin_key),
    "query history.png": (64, 64, 64, icon_query_history),
    "settings.png": (64, 64, 64, icon_settings),
    "serial.png": (64, 64, 64, icon_serial),
    "Help-icon.png": (64, 64, 64, icon_help),
    "exit.png": (64, 64, 64, icon_exit),
    "ingresso.png": (64, 64, 64, icon_ingresso),
    "serial small.png": (32, 25, 64, icon_serial_small),
    "serial ok.png": (32, 25, 64, icon_serial_state(True)),
    "serial ko.png": (32, 25, 64, icon_serial_state(False)),
    "Actions-dialog-ok-apply-icon.png": (64, 64, 64, icon_apply),
    "radio check 24.png": (24, 24, 24, icon_radio(True)),
    "radio uncheck 24.png": (24, 24, 24, icon_radio(False)),
    "Actions-edit-delete-icon.png": (64, 64, 64, icon_edit_delete),
    "trash-icon.png": (64, 64, 64, icon_trash),
    "send_group.png": (64, 64, 64, icon_send_group),
    "delete-daily.png": (64, 64, 64, icon_daily("cross")),
    "new daily.png": (64, 64, 64, icon_daily("plus")),
    "Actions-go-first-view-icon.png": (32, 32, 64, icon_nav("first")),
    "Actions-go-previous-view-icon.png": (32, 32, 64, icon_nav("previous")),
    "Actions-go-next-view-icon.png": (32, 32, 64, icon_nav("next")),
    "Actions-go-last-view-icon.png": (32, 32, 64, icon_nav("last")),
    "Groups-Meeting-Dark-icon.png": (64, 64, 64, icon_group_dark),
    "change-rfid.png": (64, 64, 64, icon_change_rfid),
    "RTEmagicC_Icon-RFID_01.png": (64, 64, 64, icon_rfid),
    "search-rfid.png": (64, 64, 64, icon_search_rfid),
    "Actions-insert-image-icon.png": (64, 64, 64, icon_insert_image),
    "Actions-im-user-offline-icon.png": (128, 128, 64, icon_user_offline),
    "Pictures-icon.png": (64, 64, 64, icon_pictures),
    "cake-icon.png": (64, 64, 64, icon_cake),
    "email2.png": (64, 64, 64, icon_email),
    "Actions-contact-new-icon.png": (64, 64, 64, icon_contact_new),
    "Actions-edit-find-user-icon.png": (64, 64, 64, icon_find_user),
    "Actions-document-save-as-icon.png": (64, 64, 64, icon_save),
    "Actions-undo-icon.png": (64, 64, 64, icon_undo),
    "key-icon.png": (64, 64, 64, icon_key),
    "Calendar-icon.png": (64, 64, 64, icon_calendar),
    "Calendar-icon (1).png": (64, 64, 64, icon_calendar_day),
    "Calendar month.png": (64, 64, 64, icon_calendar_month),
    "Printer_s.png": (32, 32, 64, icon_printer),
    "Traffic-light-icon.png": (64, 64, 64, icon_traffic_light),
    "backup-restore-icon.png": (64, 64, 64, icon_backup_restore),
    "backup-restore-settings.png": (64, 64, 64, icon_backup_settings),
    "corso.png": (64, 64, 64, icon_corso),
    "dupli.png": (64, 64, 64, icon_dupli),
    "internet.png": (64, 64, 64, icon_internet),
    "send_to_s.png": (32, 32, 64, icon_send_to),
}


def main(names):
    os.makedirs(OUT, exist_ok=True)
    for name in names or sorted(ICONS):
        w, h, design, draw = ICONS[name]
        c = Canvas(w, h, design)
        draw(c)
        c.save(name)


if __name__ == "__main__":
    main(sys.argv[1:])
