#!/usr/bin/env python3
"""Draws the CSV of bench/scale_bench.sh as an SVG: wall time and peak memory
of the one-file and per-family export against the number of families and
against the number of processors (--jobs), beside the baseline and the peer
(a multithreaded pugixml exporter, drawn dotted in the export's colour).

Usage: bench/scale_plot.py [--title TEXT] SCALE_CSV OUT_SVG

Standard library only; the SVG is written by hand."""

import argparse
import csv
import math
import sys
from html import escape

WIDTH = 960
PANEL_W, PANEL_H = 470, 310
MARGIN_L, MARGIN_R, MARGIN_T, MARGIN_B = 70, 20, 34, 52
COLORS = {"one-file": "#1f77b4", "per-family": "#d62728", "baseline": "#6b6b6b", "ceiling": "#9467bd"}
LABELS = {"one-file": "one file (--out)", "per-family": "per family (--per-family)",
          "baseline": "baseline: expat + fwrite, 1 processor"}
PEER_DASH = "1.5,3"
MODES = ("baseline", "peer-per-family", "peer-one-file", "per-family", "one-file")


def color(mode):
    return COLORS[mode[5:] if mode.startswith("peer-") else mode]


def dash(mode):
    return "5,3" if mode == "baseline" else PEER_DASH if mode.startswith("peer-") else None
MEMORY_TARGET_MIB = 64


def read(path):
    meta, rows = {}, []
    with open(path, newline="", encoding="utf-8") as f:
        lines = []
        for line in f:
            if line.startswith("#"):
                key, _, value = line[1:].partition(":")
                if value:
                    meta[key.strip()] = value.strip()
            else:
                lines.append(line)
    for r in csv.DictReader(lines):
        rows.append(r)
    return meta, rows


def number(text):
    try:
        return float(text)
    except (TypeError, ValueError):
        return None


def log_ticks(lo, hi):
    """1, 2, 5 times the powers of ten from lo to hi (both > 0)."""
    ticks = []
    e = math.floor(math.log10(lo))
    while 10 ** e <= hi * 1.0001:
        for m in (1, 2, 5):
            v = m * 10 ** e
            if lo * 0.9999 <= v <= hi * 1.0001:
                ticks.append(v)
        e += 1
    return ticks


def short(v):
    """1000 -> 1k, 0.5 -> 0.5, 20000 -> 20k."""
    if v >= 1000 and v % 1000 == 0:
        return "%gk" % (v / 1000)
    return "%g" % v


class Panel:
    """One chart: x and y axes (log or linear), series, notes."""

    def __init__(self, out, x0, y0, title, xlabel, ylabel, xs, ys, xlog=True, ylog=True, xticks=None):
        self.out, self.x0, self.y0 = out, x0, y0
        self.xlog, self.ylog = xlog, ylog
        self.w = PANEL_W - MARGIN_L - MARGIN_R
        self.h = PANEL_H - MARGIN_T - MARGIN_B
        xs = [v for v in xs if v is not None and v > 0] or [1, 10]
        ys = [v for v in ys if v is not None and v > 0] or [1, 10]
        self.xlo, self.xhi = min(xs), max(xs)
        if self.xlo == self.xhi:
            self.xlo, self.xhi = self.xlo / 2, self.xhi * 2
        if ylog:
            self.ylo, self.yhi = min(ys) / 1.6, max(ys) * 1.6
        else:
            self.ylo, self.yhi = 0.0, max(ys) * 1.15
        out.append('<g transform="translate(%d,%d)">' % (x0, y0))
        out.append('<text x="%d" y="18" class="title">%s</text>' % (MARGIN_L, escape(title)))
        ox, oy = MARGIN_L, MARGIN_T
        out.append('<rect x="%d" y="%d" width="%d" height="%d" class="frame"/>' % (ox, oy, self.w, self.h))
        for v in (xticks or (log_ticks(self.xlo, self.xhi) if xlog else [])):
            x = self.px(v)
            out.append('<line x1="%.1f" y1="%d" x2="%.1f" y2="%d" class="grid"/>' % (x, oy, x, oy + self.h))
            out.append('<text x="%.1f" y="%d" class="tick" text-anchor="middle">%s</text>' % (x, oy + self.h + 16, short(v)))
        yt = log_ticks(self.ylo, self.yhi) if ylog else self.linear_ticks()
        for v in yt:
            y = self.py(v)
            out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" class="grid"/>' % (ox, y, ox + self.w, y))
            out.append('<text x="%d" y="%.1f" class="tick" text-anchor="end">%s</text>' % (ox - 6, y + 4, short(v)))
        out.append('<text x="%d" y="%d" class="axis" text-anchor="middle">%s</text>'
                   % (ox + self.w / 2, oy + self.h + 36, escape(xlabel)))
        out.append('<text transform="translate(16,%d) rotate(-90)" class="axis" text-anchor="middle">%s</text>'
                   % (oy + self.h / 2, escape(ylabel)))

    def linear_ticks(self):
        span = self.yhi - self.ylo
        step = 10 ** math.floor(math.log10(span / 4))
        for m in (1, 2, 5, 10):
            if span / (step * m) <= 6:
                step *= m
                break
        return [i * step for i in range(int(self.yhi / step) + 1)]

    def px(self, v):
        if self.xlog:
            t = (math.log(v) - math.log(self.xlo)) / (math.log(self.xhi) - math.log(self.xlo))
        else:
            t = (v - self.xlo) / (self.xhi - self.xlo)
        return MARGIN_L + 8 + t * (self.w - 16)

    def py(self, v):
        if self.ylog:
            t = (math.log(v) - math.log(self.ylo)) / (math.log(self.yhi) - math.log(self.ylo))
        else:
            t = (v - self.ylo) / (self.yhi - self.ylo)
        return MARGIN_T + self.h - t * self.h

    def series(self, points, color, dash=None, marks=True, label_last=None):
        points = sorted((x, y) for x, y in points if x and y and x > 0 and y > 0)
        if not points:
            return
        style = ' stroke-dasharray="%s"' % dash if dash else ""
        path = " ".join("%.1f,%.1f" % (self.px(x), self.py(y)) for x, y in points)
        self.out.append('<polyline points="%s" fill="none" stroke="%s" stroke-width="2"%s/>' % (path, color, style))
        if marks:
            for x, y in points:
                self.out.append('<circle cx="%.1f" cy="%.1f" r="3.5" fill="%s"/>' % (self.px(x), self.py(y), color))
        if label_last:
            x, y = points[-1]
            self.out.append('<text x="%.1f" y="%.1f" class="value" fill="%s" text-anchor="end">%s</text>'
                            % (self.px(x) - 6, self.py(y) - 7, color, escape(label_last)))

    def hline(self, y, color, text):
        if not (self.ylo < y < self.yhi):
            return
        py = self.py(y)
        self.out.append('<line x1="%d" y1="%.1f" x2="%d" y2="%.1f" stroke="%s" stroke-width="1.5" stroke-dasharray="6,4"/>'
                        % (MARGIN_L, py, MARGIN_L + self.w, py, color))
        self.out.append('<text x="%d" y="%.1f" class="note value" fill="%s">%s</text>'
                        % (MARGIN_L + 6, py - 5, color, escape(text)))

    def close(self):
        self.out.append("</g>")


def points(rows, sweep, mode, xkey, ykey, scale=1.0):
    result = []
    for r in rows:
        if r["sweep"] == sweep and r["mode"] == mode:
            x, y = number(r[xkey]), number(r[ykey])
            if x and y and r.get("status") in ("0", ""):
                result.append((x, y / scale))
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("csv")
    parser.add_argument("svg")
    parser.add_argument("--title", default="zpwkw-export: scaling")
    args = parser.parse_args()
    meta, rows = read(args.csv)
    mib = 1048576.0
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%%(h)d" viewBox="0 0 %d %%(h)d" '
           'font-family="sans-serif">' % (WIDTH, WIDTH),
           "<style>.title{font-size:14px;font-weight:bold}.tick{font-size:11px;fill:#333}"
           ".axis{font-size:12px;fill:#222}.note{font-size:11px;fill:#444}.value{font-size:10px;paint-order:stroke;stroke:white;stroke-width:3px}"
           ".frame{fill:none;stroke:#999}.grid{stroke:#e4e4e4}</style>",
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="20" y="26" font-size="17" font-weight="bold">%s</text>' % escape(args.title)]
    sub = "%s processors (%s), transparent huge pages: %s; commit %s, %s" % (
        meta.get("processors", "?"), meta.get("cpu", "?"), meta.get("transparent_hugepages", "?"),
        meta.get("commit", "?"), meta.get("date", "?"))
    out.append('<text x="20" y="46" font-size="12" fill="#444">%s</text>' % escape(sub))

    size_rows = [r for r in rows if r["sweep"] == "size"]
    fam = [number(r["families"]) for r in size_rows]
    secs = [number(r["seconds"]) for r in size_rows]
    mem = [number(r["peak_rss_bytes"]) / mib if number(r["peak_rss_bytes"]) else None for r in size_rows]
    skipped = ["%s %s: %s" % (r["mode"], short(number(r["families"]) or 0), r["note"])
               for r in size_rows if not number(r["seconds"]) and r["note"]]

    top = 60
    a = Panel(out, 10, top, "Wall time against families", "families", "seconds (log)", fam, secs)
    for mode in MODES:
        pts = points(rows, "size", mode, "families", "seconds")
        a.series(pts, color(mode), dash=dash(mode),
                 label_last="%.3g s" % max(pts)[1] if pts and not mode.startswith("peer-") else None)
    a.close()

    b = Panel(out, 480, top, "Peak resident memory against families", "families", "MiB (log)", fam,
              mem + [MEMORY_TARGET_MIB])
    for mode in MODES:
        pts = points(rows, "size", mode, "families", "peak_rss_bytes", mib)
        b.series(pts, color(mode), dash=dash(mode),
                 label_last="%.0f MiB" % max(pts)[1] if pts and not mode.startswith("peer-") else None)
    b.hline(MEMORY_TARGET_MIB, "#2ca02c", "target for the one-file export: %d MiB" % MEMORY_TARGET_MIB)
    b.close()

    job_rows = [r for r in rows if r["sweep"] == "jobs"]
    jn = next((r["families"] for r in job_rows if r["families"]), "?")
    procs = sorted({number(r["processors"]) for r in job_rows if number(r["processors"])})
    jsecs = [number(r["seconds"]) for r in job_rows]
    jmem = [number(r["peak_rss_bytes"]) / mib if number(r["peak_rss_bytes"]) else None for r in job_rows]
    missing = {}
    for r in job_rows:
        if not number(r["seconds"]) and r["note"] and r["mode"] == "one-file":
            missing.setdefault(r["note"], []).append(r["processors"])
    notes = ["P = %s: %s" % (", ".join(ps), note) for note, ps in missing.items()]
    if meta.get("jobs_option") == "no":
        notes.insert(0, "P = 1: taskset -c 0, without --jobs (the option does not exist yet)")

    c = Panel(out, 10, top + PANEL_H + 30, "Wall time against processors, %s families" % short(number(jn) or 0),
              "processors P (taskset -c 0-(P-1), --jobs P)", "seconds", procs or [1, 15],
              [v for v in jsecs if v], xlog=True, ylog=False, xticks=procs or None)
    base = [number(r["seconds"]) for r in job_rows if r["mode"] == "baseline" and number(r["seconds"])]
    if base:
        c.hline(base[0], COLORS["baseline"], "baseline, 1 processor: %.3g s" % base[0])
        c.hline(1.6 * base[0], "#2ca02c", "target on 1 processor: 1.6 x baseline")
    for mode in ("peer-per-family", "peer-one-file"):
        c.series(points(rows, "jobs", mode, "processors", "seconds"), color(mode), dash=PEER_DASH)
    for mode in ("per-family", "one-file"):
        pts = points(rows, "jobs", mode, "processors", "seconds")
        c.series(pts, COLORS[mode])
        t1 = dict(pts).get(1.0)
        if mode == "one-file" and t1 and len(pts) > 1:
            # The target: P processors at least 0.6 x P times faster than one.
            c.series([(1.0, t1)] + [(p, t1 / (0.6 * p)) for p in procs if p > 1], "#2ca02c",
                     dash="2,3", marks=False, label_last="target 0.6 x P")
            # The machine's own scaling: the one-file export on one processor
            # made as much faster as P independent baseline processes are.
            ceiling = dict(points(rows, "jobs", "ceiling", "processors", "seconds"))
            if ceiling.get(1.0) and len(ceiling) > 1:
                c.series([(p, t1 * ceiling[p] / ceiling[1.0]) for p in sorted(ceiling)], COLORS["ceiling"],
                         dash="6,2,2,2", marks=False, label_last="machine")
    c.close()

    d = Panel(out, 480, top + PANEL_H + 30, "Peak resident memory against processors",
              "processors P (taskset -c 0-(P-1), --jobs P)", "MiB", procs or [1, 15],
              [v for v in jmem if v], xlog=True, ylog=False, xticks=procs or None)
    for mode in ("peer-per-family", "peer-one-file", "per-family", "one-file"):
        d.series(points(rows, "jobs", mode, "processors", "peak_rss_bytes", mib), color(mode), dash=dash(mode))
    d.close()

    # What was not measured, then the legend.
    y = top + 2 * (PANEL_H + 30)
    footer = notes + skipped
    if footer:
        out.append('<text x="20" y="%d" class="axis" font-weight="bold">Notes, and what was not measured</text>' % y)
        y += 16
    for line in footer:
        out.append('<text x="30" y="%d" class="note">%s</text>' % (y, escape(line)))
        y += 14
    y += 20
    x = 40
    for mode in ("one-file", "per-family", "baseline"):
        out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="%s" stroke-width="2"%s/>'
                   % (x, y, x + 26, y, COLORS[mode], ' stroke-dasharray="5,3"' if mode == "baseline" else ""))
        out.append('<text x="%d" y="%d" class="axis">%s</text>' % (x + 32, y + 4, escape(LABELS[mode])))
        x += 255
    x += 40
    out.append('<line x1="%d" y1="%d" x2="%d" y2="%d" stroke="#2ca02c" stroke-width="2" stroke-dasharray="2,3"/>'
               % (x - 20, y, x + 6, y))
    out.append('<text x="%d" y="%d" class="axis">targets</text>' % (x + 12, y + 4))
    if any(r["mode"].startswith("peer-") and number(r["seconds"]) for r in rows):
        y += 20
        out.append('<line x1="40" y1="%d" x2="66" y2="%d" stroke="#444" stroke-width="2" stroke-dasharray="%s"/>'
                   % (y, y, PEER_DASH))
        out.append('<text x="72" y="%d" class="axis">%s</text>' % (y + 4, escape(
            "dotted, in the colour of its mode: the peer, a multithreaded pugixml exporter of the same "
            "files (bench/e2e/pugi_peer.cpp), -j P")))
    if any(r["mode"] == "ceiling" and number(r["seconds"]) for r in rows):
        y += 20
        out.append('<line x1="40" y1="%d" x2="66" y2="%d" stroke="%s" stroke-width="2" stroke-dasharray="6,2,2,2"/>'
                   % (y, y, COLORS["ceiling"]))
        out.append('<text x="72" y="%d" class="axis">%s</text>' % (y + 4, escape(
            "machine: the one-file export on 1 processor, as much faster as P independent baseline "
            "processes (one per processor, 1/P of the files each) are than one")))
    out.append("</svg>")
    height = y + 20
    out[1] = out[1] % {"h": height}
    with open(args.svg, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
