#!/usr/bin/env python3
"""A whole editing session, as a user meets it: every sample is a fresh process.

Open a 24-megapixel JPEG (libjpeg's), Image Size to 50 % (bilinear), Sharpen, rotate by
10 degrees into the rotated bounds (bilinear), save as JPEG of quality 90. Ours is the
editor's window driven by build/bench/bench_session; the reference is ImageMagick's
convert doing the same steps:

    convert IN -resize 50% -sharpen 0x1 -rotate 10 -quality 90 OUT

Each side runs in four ways: held to one and the same processor (convert also with
`-limit thread 1` and MAGICK_THREAD_LIMIT=1), and with the threads each takes of its
own. The sides take turns, five samples each by default, and the medians of the wall
time and of the peak resident memory of the whole process (getrusage of the child, as
/usr/bin/time -f "%e s %M KB" reports them) are printed; ours must peak at most at
convert's.

    python3 scripts/session.py [BUILD_DIR] [--runs N] [--convert PATH]

Needs build/bench/bench_session (a Release tree with the benchmarks) and ImageMagick's
convert (Debian's imagemagick package puts it at /usr/bin/convert).
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time


def run(command, env):
    """Wall seconds and peak resident KiB of one fresh process."""
    start = time.monotonic()
    child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - start
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(command)} failed:\n{err}")
    return seconds, usage.ru_maxrss


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--convert", default="/usr/bin/convert")
    parser.add_argument("--cpu", type=int, default=os.cpu_count() - 1, help="the processor the one-thread runs share")
    args = parser.parse_args()
    driver = os.path.join(args.build, "bench", "bench_session")
    if not os.access(driver, os.X_OK):
        sys.exit(f"{driver} not found: build the benchmarks first (ninja -C {args.build} bench_session)")
    if not os.access(args.convert, os.X_OK):
        sys.exit(f"{args.convert} not found: apt-get install imagemagick")
    base = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    one_cpu = ["taskset", "-c", str(args.cpu)]
    with tempfile.TemporaryDirectory(prefix="kv_session_") as folder:
        src = os.path.join(folder, "in.jpg")
        subprocess.run([driver, "make", src], check=True)
        steps = ["-resize", "50%", "-sharpen", "0x1", "-rotate", "10", "-quality", "90"]
        sides = {
            "ours, one processor": (one_cpu + [driver, "ours", src, os.path.join(folder, "ours1.jpg")], base),
            "convert, one thread": (
                one_cpu + [args.convert, "-limit", "thread", "1", src] + steps + [os.path.join(folder, "im1.jpg")],
                dict(base, MAGICK_THREAD_LIMIT="1"),
            ),
            "ours, its threads": ([driver, "ours", src, os.path.join(folder, "oursN.jpg")], base),
            "convert, its threads": ([args.convert, src] + steps + [os.path.join(folder, "imN.jpg")], base),
        }
        samples = {name: [] for name in sides}
        for n in range(args.runs):
            # Take turns, and swap who goes first each run, so a busy spell or the page
            # cache favours no side.
            order = list(sides)
            if n % 2:
                order.reverse()
            for name in order:
                samples[name].append(run(*sides[name]))
    print(f"session: open 24 MP JPEG, Image Size 50 %, Sharpen, Rotate 10, save JPEG q90; "
          f"fresh process each, medians of {args.runs}")
    medians = {}
    for name, got in samples.items():
        seconds = statistics.median(s for s, _ in got)
        peak = statistics.median(k for _, k in got)
        medians[name] = (seconds, peak)
        print(f"  {name:22} {seconds:6.2f} s  peak {peak / 1024:6.1f} MiB ({peak} KB)")
    for ours, ref in (("ours, one processor", "convert, one thread"), ("ours, its threads", "convert, its threads")):
        (os_, op), (rs, rp) = medians[ours], medians[ref]
        verdict = "meets" if op <= rp else "ABOVE"
        print(f"  {ours} against {ref}: time ratio {rs / os_:5.2f} (above 1: ours faster), "
              f"peak {op / rp:4.2f} x convert's  {verdict} (at most convert's peak)")


if __name__ == "__main__":
    main()
