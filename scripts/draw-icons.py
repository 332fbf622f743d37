#!/usr/bin/env python3
"""Draws the program's own simple icons as PNG files (no outside artwork).

Run once; the PNGs are committed under resources/images/.
"""
import math
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(__file__), "..", "resources", "images")


def png(path, w, h, pixel):
    rows = []
    for y in range(h):
        row = bytearray([0])
        for x in range(w):
            row += bytes(pixel(x + 0.5, y + 0.5))
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        c = struct.pack(">I", len(data)) + kind + data
        return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n"
    data += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(raw, 9))
    data += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


CLEAR = (0, 0, 0, 0)


def disc(color, mark=None):
    def pixel(x, y):
        r = math.hypot(x - 16, y - 16)
        if mark and mark(x, y):
            return (255, 255, 255, 255)
        return color if r <= 14 else CLEAR
    return pixel


def tick(x, y):
    return min(seg_dist(x, y, 9, 16, 14, 22), seg_dist(x, y, 14, 22, 23, 10)) < 2


def cross(x, y):
    return min(seg_dist(x, y, 10, 10, 22, 22), seg_dist(x, y, 22, 10, 10, 22)) < 2


def plug(connected):
    def pixel(x, y):
        body = (40, 160, 60, 255) if connected else (200, 40, 40, 255)
        if seg_dist(x, y, 4, 16, 12, 16) < 2 or seg_dist(x, y, 20, 16, 28, 16) < 2:
            return (90, 90, 90, 255)
        if 11 <= x <= 15 and 9 <= y <= 23:
            return body
        if 17 <= x <= 21 and 9 <= y <= 23:
            return body if connected else CLEAR
        if connected and 14 <= x <= 18 and 14 <= y <= 18:
            return body
        return CLEAR
    return pixel


def person(x, y):
    if x < 1 or y < 1 or x > 127 or y > 127:
        return (150, 150, 150, 255)
    if math.hypot(x - 64, y - 48) < 22:
        return (170, 170, 170, 255)
    if y > 80 and math.hypot((x - 64) / 1.3, y - 128) < 44:
        return (170, 170, 170, 255)
    return (235, 235, 235, 255)


def door(x, y):
    if 10 <= x <= 54 and 4 <= y <= 60:
        if 14 <= x <= 50 and 8 <= y <= 60:
            if math.hypot(x - 44, y - 34) < 3:
                return (250, 220, 80, 255)
            return (160, 100, 50, 255)
        return (90, 60, 30, 255)
    return CLEAR


def page(color, letters):
    def pixel(x, y):
        if 5 <= x <= 27 and 2 <= y <= 30:
            if 8 <= x <= 24 and 18 <= y <= 26:
                return color
            if letters(x, y):
                return (60, 60, 60, 255)
            return (250, 250, 250, 255) if (6 <= x <= 26 and 3 <= y <= 29) else (120, 120, 120, 255)
        return CLEAR
    return pixel


def lines(x, y):
    return 8 <= x <= 24 and y in (7.5, 10.5, 13.5)


def logo(x, y):
    inside = 3 <= x <= 61 and 3 <= y <= 61
    if not inside:
        return CLEAR
    k = min(seg_dist(x, y, 22, 14, 22, 50), seg_dist(x, y, 24, 33, 42, 14),
            seg_dist(x, y, 27, 30, 44, 50))
    if k < 4:
        return (255, 255, 255, 255)
    return (30, 90, 170, 255)


os.makedirs(OUT, exist_ok=True)
png(os.path.join(OUT, "kelo.png"), 64, 64, logo)
png(os.path.join(OUT, "ok.png"), 32, 32, disc((40, 160, 60, 255), tick))
png(os.path.join(OUT, "ko.png"), 32, 32, disc((200, 40, 40, 255), cross))
png(os.path.join(OUT, "link_ok.png"), 32, 32, plug(True))
png(os.path.join(OUT, "link_ko.png"), 32, 32, plug(False))
png(os.path.join(OUT, "unknown.png"), 128, 128, person)
png(os.path.join(OUT, "open.png"), 64, 64, door)
png(os.path.join(OUT, "pdf.png"), 32, 32, page((200, 40, 40, 255), lines))
png(os.path.join(OUT, "html.png"), 32, 32, page((40, 90, 200, 255), lines))
