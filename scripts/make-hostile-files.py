#!/usr/bin/env python3
"""Writes small files that make a careless reader do far more work than the picture
needs, for timing the readers with /usr/bin/time beside the reference tools:

  scans.jpg      a progressive JPEG whose smallest AC scan is repeated (--scans times)
  refine.jpg     the same picture with its smallest AC refinement scan repeated instead
  markers.jpg    a small baseline JPEG behind --markers comment segments of 64 bytes
  subblocks.gif  a 1 x 1 GIF whose image data (clear codes) comes in one-byte sub-blocks
  comment.gif    a 1 x 1 GIF behind a comment of as many one-byte sub-blocks
  frames.ani     an animated cursor of --frames frames, each a 1 x 1 icon of its own

usage: make-hostile-files.py DIR [--scans N] [--markers N] [--gif-bytes N] [--frames N]
The JPEGs start from cjpeg's output (it must be on the PATH)."""

import argparse
import os
import struct
import subprocess


def segments(jpeg):
    """Splits a JPEG into (marker, bytes) pieces; a scan's piece runs to the next marker."""
    out, p = [], 2
    out.append((0xD8, jpeg[:2]))
    while p < len(jpeg):
        assert jpeg[p] == 0xFF
        marker = jpeg[p + 1]
        if marker == 0xD9:
            out.append((marker, jpeg[p:p + 2]))
            break
        length = struct.unpack(">H", jpeg[p + 2:p + 4])[0]
        end = p + 2 + length
        if marker == 0xDA:  # entropy-coded data up to the next marker that is not RSTn or FF00
            while not (jpeg[end] == 0xFF and jpeg[end + 1] not in (0x00, *range(0xD0, 0xD8))):
                end += 1
        out.append((marker, jpeg[p:end]))
        p = end
    return out


def cjpeg(width, height, progressive):
    # Flat bands of colour: AC scans hold little more than end-of-band runs, so a scan of
    # a few bytes walks every block of the picture.
    band = bytearray()
    for x in range(width):
        band += bytes(((x // 512) * 40 & 255, 128, 200 - (x // 1024) * 20))
    ppm = b"P6 %d %d 255\n" % (width, height) + bytes(band) * height
    args = ["cjpeg", "-quality", "90"] + (["-progressive"] if progressive else [])
    return subprocess.run(args, input=ppm, stdout=subprocess.PIPE, check=True).stdout


def scans_jpeg(count, refinement):
    parts = segments(cjpeg(8192, 6144, True))
    # The smallest AC scan (spectral start above 0) of the luminance (component id 1, at
    # full resolution): repeated, libjpeg decodes it again each time over every block.
    # A refinement scan (successive approximation high bit above 0) also visits every
    # coefficient of its band in each block.
    ac = [i for i, (m, b) in enumerate(parts) if m == 0xDA and b[5 + 2 * b[4]] > 0 and b[5] == 1 and
          ((b[7 + 2 * b[4]] >> 4) > 0) == refinement]
    repeat = min(ac, key=lambda i: len(parts[i][1]))
    head = b"".join(b for _, b in parts[:repeat + 1])
    tail = b"".join(b for _, b in parts[repeat + 1:])
    return head + parts[repeat][1] * (count - 1) + tail


def markers_jpeg(count):
    jpeg = cjpeg(64, 48, False)
    comment = b"\xff\xfe" + struct.pack(">H", 66) + b"c" * 64
    return jpeg[:2] + comment * count + jpeg[2:]


def subblocks_gif(data_bytes):
    head = b"GIF89a" + struct.pack("<HH", 1, 1) + bytes((0x80, 0, 0)) + bytes((0, 0, 0, 255, 255, 255))
    image = b"," + struct.pack("<HHHH", 0, 0, 1, 1) + b"\x00" + b"\x02"
    # Code size 3: clear (4) clear (4) ... as bytes 0x24 = 100 100 00 (two clears and the
    # start of a third); the last bytes hold pixel 0 and the end code.
    body = bytearray(b"\x24\x49\x92" * (data_bytes // 3))
    body += bytes((0x44, 0x01))  # clear, 0, end: 100 000 101 from the low bit up
    blocks = bytearray()
    for b in body:
        blocks += bytes((1, b))
    return head + image + bytes(blocks) + b"\x00;"


def comment_gif(data_bytes):
    head = b"GIF89a" + struct.pack("<HH", 1, 1) + bytes((0x80, 0, 0)) + bytes((0, 0, 0, 255, 255, 255))
    comment = b"!\xfe" + b"\x01c" * (data_bytes // 2) + b"\x00"
    image = b"," + struct.pack("<HHHH", 0, 0, 1, 1) + b"\x00" + b"\x02\x02\x44\x01\x00"
    return head + comment + image + b";"


def icon_1x1(colour):
    # ICONDIR, one entry, then a BITMAPINFOHEADER of height 2 (XOR and AND masks),
    # one 32-bit pixel and one AND row of 4 bytes.
    dib = struct.pack("<IiiHHIIiiII", 40, 1, 2, 1, 32, 0, 8, 0, 0, 0, 0) + struct.pack("<I", colour) + b"\0" * 4
    entry = struct.pack("<BBBBHHII", 1, 1, 0, 0, 1, 32, len(dib), 22)
    return struct.pack("<HHH", 0, 1, 1) + entry + dib


def frames_ani(count):
    anih = struct.pack("<9I", 36, count, count, 1, 1, 32, 1, 6, 1)
    icons = bytearray(b"fram")
    for i in range(count):
        ico = icon_1x1(0xFF000000 | (i * 2654435761 & 0xFFFFFF))
        icons += b"icon" + struct.pack("<I", len(ico)) + ico
    body = b"ACON" + b"anih" + struct.pack("<I", len(anih)) + anih + b"LIST" + struct.pack("<I", len(icons)) + icons
    return b"RIFF" + struct.pack("<I", len(body)) + body


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--scans", type=int, default=1000)
    ap.add_argument("--markers", type=int, default=140000)
    ap.add_argument("--gif-bytes", type=int, default=4750000)
    ap.add_argument("--frames", type=int, default=100000)
    a = ap.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    for name, data in (("scans.jpg", scans_jpeg(a.scans, False)), ("refine.jpg", scans_jpeg(a.scans, True)),
                       ("markers.jpg", markers_jpeg(a.markers)),
                       ("subblocks.gif", subblocks_gif(a.gif_bytes)),
                       ("comment.gif", comment_gif(2 * a.gif_bytes)), ("frames.ani", frames_ani(a.frames))):
        with open(os.path.join(a.dir, name), "wb") as f:
            f.write(data)
        print("%s: %d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()
