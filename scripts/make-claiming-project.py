#!/usr/bin/env python3
"""Writes a small project (.kvn) whose picture blocks claim far more memory than the file
holds: LAYERS picture layers and the background, each an RLE8 BMP of SIDE x SIDE pixels
whose codes only skip down to the last row (deltas of 255 rows) and end there, so every
block is about 130 bytes.

    python3 scripts/make-claiming-project.py OUT [LAYERS [SIDE]]

40 layers of 4096 x 4096 (the default) claim 41 x 64 MiB = 2.6 GB in about 10 KB.
"""
import struct
import sys


def rle_block(side):
    palette = struct.pack("<BBBB", 0, 0, 0, 0)
    # Deltas down to the last row, then end of bitmap: every pixel is palette entry 0.
    pixels = b""
    rows = side - 1
    while rows > 0:
        step = min(rows, 255)
        pixels += bytes([0, 2, 0, step])
        rows -= step
    pixels += bytes([0, 1])
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, side, side, 1, 8, 1, len(pixels), 2835, 2835, 1, 0)
    head = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    return head + info + palette + pixels


def record(side):
    rec = bytearray(108)
    rec[0] = 6
    rec[1:7] = b"bitmap"
    struct.pack_into("<i4f", rec, 72, 255, 0.0, 0.0, float(side), float(side))
    return bytes(rec)


def main():
    out = sys.argv[1]
    layers = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    side = int(sys.argv[3]) if len(sys.argv) > 3 else 4096
    blocks = [rle_block(side) for _ in range(layers)] + [rle_block(side)]
    if layers:
        blocks.append(b"".join(record(side) for _ in range(layers)))
    sizes = "".join("%d\r\n" % len(b) for b in blocks).encode()
    with open(out, "wb") as f:
        f.write(b"".join(blocks) + sizes + struct.pack("<i", len(sizes) + 4))


if __name__ == "__main__":
    main()
