#!/usr/bin/env python3
"""Valid PNGs of RGB zeros that stress a reader's handling of sync-flushed IDAT data.

  make-flushed-zeros-png.py SIDE OUT [IDATS]
    claims a SIDE x SIDE picture and holds IDATS chunks, each of which is the whole
    picture's worth of deflated zeros ended by a sync flush (pngcheck: OK; libpng warns
    "Too much image data"): loads must read the rows and spend neither memory nor time
    on the rest.

  make-flushed-zeros-png.py --flush-every BYTES SIDE OUT
    the SIDE x SIDE picture's rows once, deflated as one zlib stream with a sync flush
    after every BYTES bytes of input and one IDAT per flush (8192 and 1024 give 196,617
    IDATs): many small chunks that each end in 00 00 FF FF, as no reader should take for
    independent bands."""
import struct, sys, zlib

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

def header(side):
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))

args = sys.argv[1:]
flush_every = 0
if args and args[0] == "--flush-every":
    flush_every, args = int(args[1]), args[2:]
side, out = int(args[0]), args[1]
zeros, c = bytes((side * 3 + 1) * side), zlib.compressobj(9)
with open(out, "wb") as f:
    f.write(header(side))
    if flush_every > 0:
        for at in range(0, len(zeros), flush_every):
            f.write(chunk(b"IDAT", c.compress(zeros[at:at + flush_every]) + c.flush(zlib.Z_SYNC_FLUSH)))
        f.write(chunk(b"IDAT", c.flush()))
    else:
        idats = int(args[2]) if len(args) > 2 else 12
        for i in range(idats):  # the last chunk also ends the stream, so that libpng reads it
            data = c.compress(zeros) + c.flush(zlib.Z_SYNC_FLUSH)
            f.write(chunk(b"IDAT", data + (c.flush() if i == idats - 1 else b"")))
    f.write(chunk(b"IEND", b""))
