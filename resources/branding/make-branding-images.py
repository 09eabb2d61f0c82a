#!/usr/bin/env python3
"""Draws the two built-in branding images (plain Python, no imaging library).

kelp-launch-wordmark.png: the word KELP over a wave line.
gorvane.png: a ring mark and the word GORVANE.
Run from this folder; the PNGs are committed, so a build never runs this.
"""
import math
import struct
import zlib

FONT = {
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
}


class Canvas:
    def __init__(self, width, height, scale=4):
        self.w, self.h, self.s = width, height, scale
        self.cov = [[None] * (width * scale) for _ in range(height * scale)]

    def fill_rect(self, x, y, w, h, colour):
        s = self.s
        for yy in range(max(0, int(y * s)), min(self.h * s, int((y + h) * s))):
            row = self.cov[yy]
            for xx in range(max(0, int(x * s)), min(self.w * s, int((x + w) * s))):
                row[xx] = colour

    def fill_disc(self, cx, cy, r, colour, inner=0.0):
        s = self.s
        for yy in range(max(0, int((cy - r) * s)), min(self.h * s, int((cy + r) * s) + 1)):
            for xx in range(max(0, int((cx - r) * s)), min(self.w * s, int((cx + r) * s) + 1)):
                d = math.hypot(xx / s - cx, yy / s - cy)
                if inner <= d <= r:
                    self.cov[yy][xx] = colour

    def text(self, word, x, y, cell, gap, colours):
        for i, ch in enumerate(word):
            colour = colours[i % len(colours)]
            for r, bits in enumerate(FONT[ch]):
                for c, bit in enumerate(bits):
                    if bit == "1":
                        self.fill_rect(x + c * cell + 1, y + r * cell + 1, cell - 2, cell - 2, colour)
            x += 5 * cell + gap

    def png(self, path):
        s = self.s
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                acc = [0, 0, 0, 0]
                for yy in range(y * s, y * s + s):
                    for xx in range(x * s, x * s + s):
                        c = self.cov[yy][xx]
                        if c is not None:
                            acc[0] += c[0]
                            acc[1] += c[1]
                            acc[2] += c[2]
                            acc[3] += 255
                n = acc[3] // 255
                if n == 0:
                    raw += bytes(4)
                else:
                    raw += bytes([acc[0] // n, acc[1] // n, acc[2] // n, acc[3] // (s * s)])

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        header = struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
                    + chunk(b"IEND", b""))


CYAN, PINK, VIOLET, TEXT = (0, 220, 245), (230, 80, 120), (180, 60, 220), (240, 240, 240)

wordmark = Canvas(520, 216)
wordmark.text("KELP", 40, 26, 20, 20, [CYAN, CYAN, PINK, PINK])
for i in range(440):
    x = 40 + i
    y = 192 + 10 * math.sin(i / 440 * 4 * math.pi)
    wordmark.fill_disc(x, y, 3.0, VIOLET)
wordmark.png("kelp-launch-wordmark.png")

logo = Canvas(420, 106)
logo.fill_disc(53, 53, 40, CYAN, inner=28)
logo.fill_disc(53, 53, 12, PINK)
logo.text("GORVANE", 110, 32, 6, 8, [TEXT])
logo.png("gorvane.png")
