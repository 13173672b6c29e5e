#!/usr/bin/env python3
"""Turns a 32-bit bottom-up .bmp (as --plate-shot writes it) into a PNG."""
import struct
import sys
import zlib


def bmp_to_png(bmp: bytes) -> bytes:
    width, height = struct.unpack_from("<ii", bmp, 18)
    offset = struct.unpack_from("<I", bmp, 10)[0]
    rows = []
    for y in range(height):
        start = offset + (height - 1 - y) * width * 4
        row = bmp[start:start + width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3] = row[2::4]
        rgb[1::3] = row[1::4]
        rgb[2::3] = row[0::4]
        rows.append(b"\0" + bytes(rgb))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    with open(sys.argv[1], "rb") as source:
        png = bmp_to_png(source.read())
    with open(sys.argv[2], "wb") as target:
        target.write(png)
