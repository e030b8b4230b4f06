#!/usr/bin/env python3
"""Draws the small pictures of the toolkit's test skin (standard library only)."""
import os
import struct
import zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "skin", "pictures")


def write_png(name, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a)"""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(png)


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(4))


def background(x, y):
    return mix((24, 64, 140, 255), (240, 244, 250, 255), min(1.0, y / 60.0))


def button_strip(x, y):
    # Four 60 x 30 states side by side: normal, hot, pushed, disabled; a 4-pixel darker rim.
    fills = [(47, 124, 246, 255), (84, 150, 255, 255), (30, 90, 200, 255), (190, 196, 205, 255)]
    state = x // 60
    lx = x % 60
    rim = lx < 4 or lx >= 56 or y < 4 or y >= 26
    colour = fills[state]
    if rim:
        colour = mix(colour, (0, 0, 0, 255), 0.35)
    return colour


def check(x, y):
    # 16 x 16 off, then 16 x 16 on.
    state, lx = divmod(x, 16)
    border = lx == 0 or lx == 15 or y == 0 or y == 15
    if border:
        return (110, 118, 130, 255)
    if state == 1 and 4 <= lx <= 11 and 4 <= y <= 11:
        return (47, 124, 246, 255)
    return (255, 255, 255, 255)


def nine(x, y):
    # 30 x 30: 10-pixel corners red, edges green, middle blue.
    edge_x = x < 10 or x >= 20
    edge_y = y < 10 or y >= 20
    if edge_x and edge_y:
        return (220, 30, 30, 255)
    if edge_x or edge_y:
        return (30, 180, 60, 255)
    return (30, 60, 220, 255)


def close(x, y):
    cross = abs(x - y) <= 1 or abs(x + y - 15) <= 1
    return (255, 255, 255, 255) if cross and 3 <= x <= 12 and 3 <= y <= 12 else (0, 0, 0, 0)


def dot(x, y):
    # 12 x 12 unselected, then 12 x 12 selected.
    state, lx = divmod(x, 12)
    inside = (lx - 5.5) ** 2 + (y - 5.5) ** 2 <= 25
    if not inside:
        return (0, 0, 0, 0)
    return (47, 124, 246, 255) if state else (180, 188, 200, 255)


if __name__ == "__main__":
    os.makedirs(HERE, exist_ok=True)
    write_png("bg.png", 40, 120, background)
    write_png("btn.png", 240, 30, button_strip)
    write_png("check.png", 32, 16, check)
    write_png("nine.png", 30, 30, nine)
    write_png("close.png", 16, 16, close)
    write_png("dot.png", 24, 12, dot)
