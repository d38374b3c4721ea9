#!/usr/bin/env python3
"""Large pictures for the thumbnail browser's memory roads.

  make-thumb-pictures.py WIDTH HEIGHT DIR
    writes into DIR, each WIDTH x HEIGHT in blocks of 256 colours:
      opaque.gif       one frame over the whole screen, global table (ImageMagick)
      transparent.gif  the same with one colour transparent (ImageMagick)
      trns.png         RGB, colour type 2, with a tRNS key colour (written here)
    and leaves pattern.ppm, the picture ImageMagick read."""
import os, struct, subprocess, sys, zlib

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

def colour(i):
    return bytes(((i * 37) % 256, (i * 91 + 13) % 256, (i * 157 + 101) % 256))

def rows(width, height):
    # Blocks of 40 x 25 pixels, each one of 256 colours: rows repeat within a band.
    palette = [colour(i) for i in range(256)]
    for band in range((height + 24) // 25):
        row = b"".join(palette[(x // 40 + band * 3) % 256] for x in range(width))
        for _ in range(min(25, height - band * 25)):
            yield row

width, height, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
os.makedirs(out, exist_ok=True)
ppm = os.path.join(out, "pattern.ppm")
with open(ppm, "wb") as f:
    f.write(b"P6 %d %d 255\n" % (width, height))
    for row in rows(width, height):
        f.write(row)
subprocess.run(["convert", ppm, "+dither", "-colors", "256", os.path.join(out, "opaque.gif")], check=True)
key = colour(5)
subprocess.run(["convert", ppm, "+dither", "-colors", "256", "-transparent", "rgb(%d,%d,%d)" % tuple(key),
                os.path.join(out, "transparent.gif")], check=True)
deflate = zlib.compressobj(6)
with open(os.path.join(out, "trns.png"), "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
    f.write(chunk(b"tRNS", struct.pack(">HHH", *key)))
    data = b"".join(deflate.compress(b"\0" + row) for row in rows(width, height)) + deflate.flush()
    f.write(chunk(b"IDAT", data))
    f.write(chunk(b"IEND", b""))
