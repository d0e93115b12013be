"""Turns what bench/run left in its work folder into bench/RESULTS.md."""

import json
import os
import sys

D = sys.argv[1]


def read(name):
    path = os.path.join(D, name)
    if not os.path.exists(path):
        return ""
    with open(path) as f:
        return f.read()


def hide_tmp(s):
    # The work folder is gone after the run; name it as the commands do.
    return s.replace(D, "$D")


meta = dict(l.split("=", 1) for l in read("meta.txt").splitlines() if "=" in l)

groups = {}  # name -> (title, [(label, peer, cmd)])
for line in read("rows.tsv").splitlines():
    name, title, label, peer, cmd = line.split("\t")
    groups.setdefault(name, (title, []))[1].append((label, peer, cmd))

medians = {}  # (group, label) -> median seconds
stats = {}
for name in groups:
    text = read(name + ".json")
    if not text:
        continue
    for r in json.loads(text)["results"]:
        medians[(name, r["command"])] = r["median"]
        stats[(name, r["command"])] = r

measures = []  # (what, factor, lines, bytes, seconds, rss_kib, cmd, cpu s)
for line in read("measure.tsv").splitlines():
    what, f, n, b, t, c, m, cmd = line.split("\t")
    measures.append((what, int(f), int(n), int(b), float(t), int(m), cmd,
                     float(c)))


def ratio(a, b):
    return a / b if a and b else None


def fmt(x, digits=2):
    return "–" if x is None else f"{x:.{digits}f}"


out = []
w = out.append
w("# Benchmark results")
w("")
w(f"Made by `bash bench/run {meta.get('scale', '?')}` on {meta.get('date', '?')}, "
  f"commit {meta.get('commit', '?')}, Release build.")
w("")
w(f"Machine: {meta.get('nproc', '?')} cores ({meta.get('cpu', '?')}), "
  f"{meta.get('mem', '?')} memory, Linux {meta.get('kernel', '?')}; "
  f"{meta.get('compiler', '?')}; {meta.get('coreutils', '?')}; "
  f"{meta.get('hyperfine', '?')}.")
w(f"The machine is shared: other work ran during the benchmarks (load average "
  f"at the start: {meta.get('load_start', '?')}, at the end: "
  f"{meta.get('load', '?')}), so wall times can be off by tens of percent; "
  "ratios within one hyperfine run and CPU times are steadier.")
w("")
w(f"Data: {meta.get('lines', '?')} lines per file of fixed-width records, a "
  "16-digit key at byte 0, 1 % of keys only on the left, 1 % only on the "
  "right, 1 % in both with a differing line; files are in the page cache. "
  f"hyperfine `{meta.get('hf_opts', '')}`; figures are medians in seconds.")
w("")


def target_rows():
    rows = []

    def add(text, value, ok):
        rows.append((text, value, "yes" if ok else ("–" if ok is None else "**no**")))

    def speedup(group, peer, subject, need, text):
        r = ratio(medians.get((group, peer)), medians.get((group, subject)))
        add(text, "–" if r is None else f"{r:.2f}x", None if r is None else r >= need)

    speedup("cmp_sel", "comm -3", "sidecmp mode 3", 4,
            "sidecmp mode 3 >= 4x faster than `comm -3`")
    r = ratio(medians.get(("cmp_sel", "sidecmp mode 3")), medians.get(("cmp_sel", "cat")))
    add("sidecmp mode 3 <= 3x the time of `cat L R`",
        "–" if r is None else f"{r:.2f}x", None if r is None else r <= 3)
    speedup("cmp_all", "comm >null", "sidecmp >null", 2,
            "sidecmp, no mode, to /dev/null >= 2x faster than `comm`")
    speedup("pick_tab", "join -v 2", "sidepick mode 1", 4,
            "sidepick mode 1 >= 4x faster than `join -v 2`")
    small = [m for m in measures if m[0] != "cat" and m[2] > 1]
    if small:
        top = max(m[5] for m in small)
        add("peak RSS <= 8 MiB, records up to 1 KiB, 1x to 16x",
            f"{top / 1024:.1f} MiB", top <= 8192)
    for what in ("sidecmp mode 3", "sidepick mode 1"):
        by_f = {m[1]: m for m in measures if m[0] == what}
        if 1 in by_f and 16 in by_f:
            r = by_f[16][4] / by_f[1][4] if by_f[1][4] else None
            rc = by_f[16][7] / by_f[1][7] if by_f[1][7] else None
            # CPU time judges: wall time also counts waiting for the other
            # work on a shared machine.
            add(f"{what}: time at 16x <= 17x time at 1x (CPU time; wall)",
                "–" if rc is None else f"{rc:.1f}x; wall {fmt(r, 1)}x",
                None if rc is None else rc <= 17)
    big = [m for m in measures if m[2] == 1]
    if big:
        top = max(m[5] for m in big)
        size = big[0][3]
        add(f"one line of {size >> 20} MiB: peak RSS near 2x the line",
            f"{top / 1024:.0f} MiB = {top * 1024 / size:.2f}x",
            top * 1024 <= 2.25 * size + (8 << 20))
    return rows


w("## Targets")
w("")
w("| target | measured | met |")
w("| --- | --- | --- |")
for text, value, ok in target_rows():
    w(f"| {text} | {value} | {ok} |")
w("")

for name, (title, rows) in groups.items():
    w(f"## {title}")
    w("")
    w("| command | median | min | max | peer / this | this / cat |")
    w("| --- | ---: | ---: | ---: | ---: | ---: |")
    cat = medians.get((name, "cat"))
    for label, peer, _ in rows:
        s = stats.get((name, label))
        if not s:
            w(f"| {label} | – | | | | |")
            continue
        vs_peer = ratio(medians.get((name, peer)), s["median"]) if peer else None
        vs_cat = ratio(s["median"], cat) if label != "cat" else None
        w(f"| {label} | {s['median']:.3f} | {s['min']:.3f} | {s['max']:.3f} | "
          f"{fmt(vs_peer) + 'x' if vs_peer else ''} | "
          f"{fmt(vs_cat) + 'x' if vs_cat else ''} |")
    w("")

sized = [m for m in measures if m[2] > 1]
big = [m for m in measures if m[2] == 1]
if sized:
    w("## Time and peak memory by size")
    w("")
    w("Run under `/usr/bin/time` after one unmeasured run; times are medians "
      f"of {meta.get('time_runs', '?')} runs (CPU = user + system), memory "
      "the largest peak RSS. \"per 1x\" is the time divided by the size "
      "factor and by the time at 1x: 1.00 is linear.")
    w("")
    w("| command | size | lines per file | MB (both files) | wall s | CPU s "
      "| wall per 1x | CPU per 1x | peak RSS |")
    w("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    base = {m[0]: m for m in sized if m[1] == 1}
    for what, f, n, b, t, m, _, c in sized:
        per = t / f / base[what][4] if what in base and base[what][4] else None
        perc = c / f / base[what][7] if what in base and base[what][7] else None
        w(f"| {what} | {f}x | {n} | {b / 1e6:.0f} | {t:.2f} | {c:.2f} | "
          f"{fmt(per)} | {fmt(perc)} | {m / 1024:.1f} MiB |")
    w("")
if big:
    w(f"## One line of {big[0][3] >> 20} MiB compared with itself")
    w("")
    w("| key | wall s | CPU s | peak RSS | RSS / line |")
    w("| --- | ---: | ---: | ---: | ---: |")
    for what, f, n, b, t, m, _, c in big:
        w(f"| {what} | {t:.2f} | {c:.2f} | {m / 1024:.1f} MiB | "
          f"{m * 1024 / b:.2f}x |")
    w("")

w("## Commands")
w("")
w("`$D` is the run's temporary folder; the generator is `bench/gen.cc`, "
  "built with `g++ -O2`.")
w("")
w("```")
for line in read("gens.txt").splitlines():
    w(hide_tmp(line))
for name, (title, rows) in groups.items():
    w(f"# {title}")
    for label, _, cmd in rows:
        w(hide_tmp(cmd))
seen = set()
for m in measures:
    if m[6] not in seen:
        seen.add(m[6])
        w("/usr/bin/time -f '%e %U %S %M' " + hide_tmp(m[6]) + " >/dev/null")
w("```")
w("")
notes = read("notes.txt").strip()
if notes:
    w("## Notes")
    w("")
    for line in notes.splitlines():
        w(f"- {hide_tmp(line)}")
    w("")
w("## Output checks")
w("")
w("Before timing, the outputs are checked against the generator's counts and, "
  "where the formats agree, byte for byte against `comm` and `join`:")
w("")
for line in read("checks.txt").splitlines():
    w(f"- {hide_tmp(line)}")
print("\n".join(out))
