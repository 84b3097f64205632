#!/usr/bin/env python3
"""Writes the two step icons of the module's report (frame/res/*.ico), 16x16 and 32x32,
32-bit with alpha. Run once by hand; the .ico files are kept in the tree.

test_step.ico:     a green "play" triangle (a test run).
function_step.ico: a blue round-cornered box with a white bar (a function call).
"""
import os
import struct
import sys

GREEN = (0x2E, 0x9E, 0x3A, 0xFF)
BLUE = (0x2A, 0x5D, 0xC8, 0xFF)
WHITE = (0xFF, 0xFF, 0xFF, 0xFF)
CLEAR = (0, 0, 0, 0)


def test_pixel(x, y, n):
    # Triangle pointing right, inset by an eighth of the size.
    m = n / 8.0
    fx, fy = x + 0.5, y + 0.5
    if fx < m or fx > n - m:
        return CLEAR
    half = (n - 2 * m) / 2.0
    reach = (fx - m) / (n - 2 * m)  # 0 at the left edge, 1 at the tip
    return GREEN if abs(fy - n / 2.0) <= half * (1.0 - reach) else CLEAR


def function_pixel(x, y, n):
    m = n // 8
    r = max(1, n // 8)
    if x < m or y < m or x >= n - m or y >= n - m:
        return CLEAR
    # Cut the corners round.
    cx = min(max(x, m + r), n - m - r - 1)
    cy = min(max(y, m + r), n - m - r - 1)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return CLEAR
    bar = n // 8
    if n // 4 <= x < n - n // 4 and n // 2 - bar // 2 <= y < n // 2 + bar // 2:
        return WHITE
    return BLUE


def image(pixel, n):
    rows = []
    for y in reversed(range(n)):  # bottom-up
        rows.append(b"".join(bytes((b, g, r, a)) for (r, g, b, a) in
                             (pixel(x, y, n) for x in range(n))))
    xor = b"".join(rows)
    mask_stride = ((n + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(n)):
        bits = bytearray(mask_stride)
        for x in range(n):
            if pixel(x, y, n)[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return header + xor + bytes(mask)


def icon(pixel, sizes=(16, 32)):
    images = [image(pixel, n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "frame", "res")
    os.makedirs(root, exist_ok=True)
    for name, pixel in (("test_step.ico", test_pixel), ("function_step.ico", function_pixel)):
        with open(os.path.join(root, name), "wb") as f:
            f.write(icon(pixel))
    return 0


if __name__ == "__main__":
    sys.exit(main())
