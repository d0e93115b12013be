"""Turns what bench/run left in its work folder into bench/RESULTS.md.

    python3 bench/report.py D          the report, to stdout
    python3 bench/report.py --plot D   a gnuplot script for scaling.svg
"""

import json
import os
import sys

PLOT = sys.argv[1] == "--plot"
D = sys.argv[-1]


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
NPROC = meta.get("nproc", "?")
ONE = f"taskset -c {meta.get('cpu_one', '0')}"
BASE = meta.get("base", "")
PREV = meta.get("prev", "")
K = 16  # the key length in bench/run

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


class M:
    """One command under /usr/bin/time (see measure in bench/run)."""

    def __init__(self, line):
        (self.what, self.cpus, f, n, b, t, c, m, runs,
         self.cmd) = line.split("\t")
        self.factor, self.lines, self.bytes = int(f), int(n), int(b)
        self.wall, self.cpu, self.rss = float(t), float(c), int(m)
        self.runs = int(runs)

    def label(self):
        return self.what + (", 1 cpu" if self.cpus == "1" else "")


measures = [M(l) for l in read("measure.tsv").splitlines()]
versus = {}  # name -> (median a, median b, min a, min b, runs, cmd a, cmd b)
for line in read("versus.tsv").splitlines():
    name, ma, mb, na, nb, runs, ca, cb = line.split("\t")
    versus[name] = (float(ma), float(mb), float(na), float(nb), int(runs),
                    ca, cb)
# The default runs against those of the release before (PREV), in turn.
prev = {}
for line in read("prev.tsv").splitlines():
    name, ma, mb, na, nb, runs, ca, cb = line.split("\t")
    prev[name] = (float(ma), float(mb), float(na), float(nb), int(runs),
                  ca, cb)
# Inputs that give the parallel path little (hard in bench/run): the
# default run and the one-processor run, each a median and a minimum of
# wall seconds and the largest peak RSS in KiB.
hard = []
for line in read("hard.tsv").splitlines():
    (name, ma, na, ra, mo, no, ro, runs, cmd) = line.split("\t")
    hard.append((name, float(ma), float(na), int(ra), float(mo), float(no),
                 int(ro), int(runs), cmd))
# sidesort against its yardsticks (sort_pair in bench/run): the target,
# the median of the ratios A/B pair by pair, the median wall seconds and
# the largest peak RSS in KiB of each.
sorts = []
sort_cpus = []
for line in read("sorts.tsv").splitlines():
    fields = line.split("\t")
    (name, target, r, ma, mb, pa, pb, runs, ca, cb) = fields[:10]
    sorts.append((name, target, float(r), float(ma), float(mb), int(pa),
                  int(pb), int(runs), ca, cb))
    # The processors the row ran on, and A's user and system seconds.
    sort_cpus.append(tuple(fields[10:13]) if len(fields) >= 13 else None)
# Figures drawn from those rows: name, value, target, processors.
sort_figs = [line.split("\t") for line in read("sortfigs.tsv").splitlines()]
OURS = ("sidecmp mode 3", "sidecmp", "sidepick mode 1")
PEERS = ("cat", "comm -3", "comm", "join -v 2")
sized = [m for m in measures if m.lines > 1]
scaled = [m for m in sized if m.what in OURS + PEERS]
big = [m for m in measures if m.lines == 1]


def ratio(a, b):
    return a / b if a and b else None


def fmt(x, digits=2):
    return "–" if x is None else f"{x:.{digits}f}"


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def proc_word(cpus):
    return "one processor" if cpus == "1" else f"all {NPROC} processors"


# ---------------------------------------------------------------- picture
def plot():
    colours = {"sidecmp mode 3": "#1f77b4", "sidecmp": "#2ca02c",
               "sidepick mode 1": "#d62728", "cat": "#000000",
               "comm -3": "#9467bd", "comm": "#8c564b",
               "join -v 2": "#ff7f0e"}
    series = {}
    for m in scaled:
        series.setdefault((m.what, m.cpus), []).append(m)
    order = sorted(series, key=lambda k: ((OURS + PEERS).index(k[0]), k[1] == "1"))
    p = print
    p("set terminal svg size 1200,540 dynamic font 'Helvetica,13' "
      "background rgb 'white'")
    p("set output 'scaling.svg'")
    p("set termoption noenhanced")
    for i, k in enumerate(order):
        p(f"$s{i} << EOD")
        for m in sorted(series[k], key=lambda m: m.factor):
            p(f"{m.factor} {m.wall} {m.rss / 1024:.2f}")
        p("EOD")
    lines = meta.get("lines", "?")
    mb = (sized[0].bytes / 2e6) if sized else 0
    p(f"set multiplot title \"bench/run {meta.get('scale', '?')}, commit "
      f"{meta.get('commit', '?')}: 1x = {lines} lines, {mb:.3g} MB per file; "
      f"1 processor = {ONE}\"")
    p("set logscale x 2")
    p("set xrange [0.8:20]")
    p("set xtics ('1x' 1, '4x' 4, '16x' 16)")
    p("set xlabel 'data size'")
    p("set grid")
    p("set border 3")
    p("set tics nomirror")

    def style(k):
        what, cpus = k
        peer = what in PEERS
        return (f"lc rgb '{colours.get(what, '#777777')}' "
                f"lw {1.5 if peer else 2.5} dt {2 if cpus == '1' else 1} "
                f"pt {6 if peer else (4 if cpus == '1' else 7)} ps 0.9")

    def title(k):
        what, cpus = k
        if what in PEERS:
            return what
        return f"{what}, {'1 processor' if cpus == '1' else NPROC + ' processors'}"

    p("set origin 0,0")
    p("set size 0.64,0.94")
    p("set logscale y 10")
    p("set format y '%g'")
    p("set ylabel 'wall time, s (median)'")
    p("set title 'time'")
    p("set key outside right top vertical Left reverse samplen 3 spacing 1.1 "
      "font ',11'")
    p("plot " + ", \\\n     ".join(
        f"$s{i} using 1:2 with linespoints {style(k)} title '{title(k)}'"
        for i, k in enumerate(order)))
    ours = [(i, k) for i, k in enumerate(order) if k[0] in OURS]
    p("set origin 0.64,0")
    p("set size 0.36,0.94")
    p("unset logscale y")
    p("set yrange [0:*]")
    p("set ylabel 'peak RSS, MiB'")
    p("set title 'peak memory (ours)'")
    p("unset key")
    if ours:
        p("plot " + ", \\\n     ".join(
            f"$s{i} using 1:3 with linespoints {style(k)} notitle"
            for i, k in ours))
    p("unset multiplot")


if PLOT:
    plot()
    sys.exit(0)


# ----------------------------------------------------------------- report
out = []
w = out.append
w("# Benchmark results")
w("")
w(f"Made by `bash bench/run {meta.get('scale', '?')}` on {meta.get('date', '?')}, "
  f"commit {meta.get('commit', '?')}, Release build.")
w("")
if meta.get("tiny") == "1":
    w("**A tiny run**: it keeps the script working; its figures judge nothing.")
    w("")
w(f"Machine: {meta.get('nproc_all', '?')} cores ({meta.get('cpu', '?')}), "
  f"{meta.get('mem', '?')} memory, Linux {meta.get('kernel', '?')}; "
  f"{meta.get('compiler', '?')}; {meta.get('coreutils', '?')}; "
  f"{meta.get('hyperfine', '?')}.")
w(f"The machine is shared: other work ran during the benchmarks (load average "
  f"at the start: {meta.get('load_start', '?')}, at the end: "
  f"{meta.get('load', '?')}), so wall times can be off by tens of percent; "
  "ratios within one hyperfine run and CPU times are steadier.")
w("")
w(f"Processors: the benchmark ran with an affinity mask of {NPROC} "
  f"processors (`nproc`: {NPROC}; list {meta.get('cpus_list', '?')}). Rows "
  f"without a mark ran with all {NPROC}, so the programs could use up to "
  f"{NPROC} threads; rows marked \"1 cpu\" ran under `{ONE}`, one processor. "
  "The CPU / wall column of the size table shows how many were busy; "
  "`taskset` itself adds a few milliseconds to each \"1 cpu\" run.")
if BASE:
    w(f"Rows marked \"baseline\" are the programs built from commit {BASE}, "
      f"the one-pass merge, run under `{ONE}` as well.")
w("")
w(f"Data: {meta.get('lines', '?')} lines per file of fixed-width records, a "
  f"{K}-digit key at byte 0, 1 % of keys only on the left, 1 % only on the "
  "right, 1 % in both with a differing line; files are in the page cache. "
  f"hyperfine `{meta.get('hf_opts', '')}`; figures are medians in seconds.")
w("")
if os.path.exists(os.path.join(D, "scaling.svg")):
    w("![Time and peak memory of each command at 1x, 4x and 16x the data, "
      "with all processors and with one](scaling.svg)")
    w("")
    w("Time and peak memory of each command at 1x, 4x and 16x the data "
      "(the table \"Time and peak memory by size\" below); solid lines: all "
      "processors, dashed: one; open circles: the GNU tools and `cat`.")
    w("")


def target_rows():
    rows = []

    def add(text, value, ok, judged=True):
        if not judged:
            verdict = "reported"
        elif ok is None:
            verdict = "–"
        else:
            verdict = "PASS" if ok else "**MISS**"
        rows.append((text, value, verdict))

    def hf(group, label):
        return medians.get((group, label))

    where = {"": "to /dev/null", "_file": "to a file"}
    for sfx, out_to in where.items():
        g = "cmp_sel" + sfx
        r = ratio(hf(g, "sidecmp mode 3"), hf(g, "cat"))
        add(f"`sidecmp 0 {K} L R 3` {out_to}: at most 1.5x the time of "
            f"`cat L R` {out_to}", "–" if r is None else f"{r:.2f}x",
            None if r is None else r <= 1.5, judged=not sfx)
    for sfx, out_to in where.items():
        g = "cmp_sel" + sfx
        r = ratio(hf(g, "comm -3"), hf(g, "sidecmp mode 3"))
        add(f"`sidecmp 0 {K} L R 3` {out_to}: at least 8x faster than "
            "`LC_ALL=C comm -3`", "–" if r is None else f"{r:.2f}x",
            None if r is None else r >= 8, judged=not sfx)
    for sfx, out_to in where.items():
        g = "cmp_all" + sfx
        r = ratio(hf(g, "comm"), hf(g, "sidecmp"))
        add(f"`sidecmp 0 {K} L R` (every line) {out_to}: at least 6x faster "
            "than `LC_ALL=C comm`", "–" if r is None else f"{r:.2f}x",
            None if r is None else r >= 6, judged=not sfx)
    for sfx, out_to in where.items():
        g = "pick_tab" + sfx
        r = ratio(hf(g, "join -v 2"), hf(g, "sidepick mode 1"))
        add(f"`sidepick 0 {K} L 0 R 1` {out_to}: at least 8x faster than "
            "`LC_ALL=C join -v 2`", "–" if r is None else f"{r:.2f}x",
            None if r is None else r >= 8, judged=not sfx)
    # One processor against the one-pass merge: the two in turn (versus in
    # bench/run); 5 % is the noise between two runs of one program on this
    # shared machine.
    for name, cmd in (("sidecmp mode 3", f"sidecmp 0 {K} L R 3"),
                      ("sidecmp", f"sidecmp 0 {K} L R"),
                      ("sidepick mode 1", f"sidepick 0 {K} L 0 R 1")):
        v = versus.get(name)
        r = ratio(v[0], v[1]) if v else None
        rmin = ratio(v[2], v[3]) if v else None
        add(f"`{ONE} {cmd}`: no slower than the one-pass merge "
            f"({'commit ' + BASE if BASE else 'no baseline built'}) on one "
            "processor: median time at most 1.05x its median (the noise of "
            "one run)",
            "–" if r is None else f"{r:.3f}x (minima {fmt(rmin, 3)}x)",
            None if r is None else r <= 1.05)

    # All processors against the release before, in turn: no slower.
    for name, cmd in (("sidecmp mode 3", f"sidecmp 0 {K} L R 3"),
                      ("sidecmp", f"sidecmp 0 {K} L R"),
                      ("sidepick mode 1", f"sidepick 0 {K} L 0 R 1")):
        v = prev.get(name)
        if not v:
            continue
        r = ratio(v[0], v[1])
        add(f"`{cmd}`, all {NPROC} processors: no slower than the release "
            f"before (commit {PREV}): median time at most 1.05x its median",
            f"{r:.3f}x (minima {fmt(ratio(v[2], v[3]), 3)}x)", r <= 1.05)
    r = ratio(hf("cmp_sel", "sidecmp mode 3"), hf("cmp_sel", "cat"))
    if r is not None:
        add(f"`sidecmp 0 {K} L R 3` to /dev/null, all processors: the goal of "
            "`cat L R` to /dev/null's time (1.0x)", f"{r:.2f}x", r <= 1.0,
            judged=False)
    ours = [m for m in sized if m.what in OURS]
    by_cmd = {}
    for m in ours:
        by_cmd.setdefault((m.what, m.cpus), {})[m.factor] = m
    flat = [(max(v.rss for v in fs.values()) / min(v.rss for v in fs.values()), k)
            for k, fs in by_cmd.items() if len(fs) > 1]
    if flat:
        r, k = max(flat)
        add("peak RSS flat from 1x to 16x the data: the largest at most 1.25x "
            "the smallest, for each command and processor count",
            f"{r:.2f}x (worst: {k[0]}, {proc_word(k[1])})", r <= 1.25)
    allp = [m for m in sized if m.what in OURS or "1 KiB" in m.what]
    allp = [m for m in allp if m.cpus == "all"]
    if allp:
        top = max(allp, key=lambda m: m.rss)
        add(f"peak RSS with all {NPROC} processors at most 32 MiB (target "
            "set for 2 threads), 1x to 16x, records up to 1 KiB",
            f"{mib(top.rss)} ({top.what}, {top.factor}x)", top.rss <= 32 << 10)
    onep = [m for m in sized if m.what in OURS and m.cpus == "1"]
    if onep:
        top = max(onep, key=lambda m: m.rss)
        add("peak RSS with one processor at most 8 MiB (as the one-pass "
            "merge), 1x to 16x", f"{mib(top.rss)} ({top.what}, {top.factor}x)",
            top.rss <= 8 << 10)
    for k in sorted(by_cmd, key=lambda k: (OURS.index(k[0]), k[1] == "1")):
        fs = by_cmd[k]
        if 1 in fs and 16 in fs:
            r = ratio(fs[16].wall, fs[1].wall)
            rc = ratio(fs[16].cpu, fs[1].cpu)
            add(f"{k[0]}, {proc_word(k[1])}: wall time at 16x the data at "
                "most 17x the time at 1x",
                "–" if r is None else
                f"{r:.1f}x (CPU time {fmt(rc, 1)}{'x' if rc else ''})",
                None if r is None else r <= 17)
    for name, ma, na, ra, mo, no, ro, runs, cmd in hard:
        r = ratio(ma, mo)
        add(f"{name}: the default run at most 1.3x the time of `{ONE}` "
            f"(medians of {runs} in turn)",
            "–" if r is None else
            f"{r:.2f}x ({ma:.3f} s against {mo:.3f} s)",
            None if r is None else r <= 1.3)
        add(f"{name}: peak RSS of the default run at most the one-processor "
            "run's plus 32 MiB",
            f"{mib(ra)} against {mib(ro)} ({(ra - ro) / 1024:+.1f} MiB)",
            ra - ro <= 32 << 10)
    if big:
        top = max(m.rss for m in big)
        size = big[0].bytes
        add(f"one line of {size >> 20} MiB: peak RSS near 2x the line",
            f"{top / 1024:.0f} MiB = {top * 1024 / size:.2f}x",
            top * 1024 <= 2.25 * size + (8 << 20))
    return rows


w("## Targets")
w("")
w("Ratios from one hyperfine run each (the tables below), but for the "
  "one-processor runs, timed in turn with the one-pass merge; times and "
  "memory by size from the table \"Time and peak memory by size\". The "
  "speed targets hold for output to /dev/null; the same ratios with output "
  "to a file are reported beside them, where writing the file (as `cat` to "
  "a file shows) takes much of the time.")
w("")
w("| target | measured | result |")
w("| --- | --- | --- |")
for text, value, ok in target_rows():
    w(f"| {text} | {value} | {ok} |")
w("")

# All processors against one, wherever a group has both.
pairs = []
for name, (title, rows) in groups.items():
    labels = [r[0] for r in rows]
    for label in labels:
        one = label + ", 1 cpu"
        if one in labels:
            base = [l for l in labels if l.startswith("baseline")]
            pairs.append((title, label, one, base[0] if base else None, name))
if pairs:
    w("## All processors and one")
    w("")
    w(f"Medians from the tables below: all {NPROC} processors, one "
      f"(`{ONE}`), and the one-pass merge{' of ' + BASE if BASE else ''} "
      "on one processor.")
    w("")
    w(f"| command | group | all ({NPROC}) | 1 cpu | all / 1 cpu speed-up "
      "| baseline, 1 cpu | 1 cpu / baseline |")
    w("| --- | --- | ---: | ---: | ---: | ---: | ---: |")
    for title, label, one, base, name in pairs:
        a, o = medians.get((name, label)), medians.get((name, one))
        b = medians.get((name, base)) if base else None
        w(f"| {label} | {title} | {fmt(a, 3)} | {fmt(o, 3)} | "
          f"{fmt(ratio(o, a))}x | {fmt(b, 3)} | "
          f"{fmt(ratio(o, b), 3) + 'x' if b else '–'} |")
    w("")

if sorts:
    w("## sidesort")
    w("")
    w(f"Each row runs two commands in turn ({meta.get('sort_runs', '?')} "
      "pairs after one unmeasured pair, the order swapped every round, "
      "output to a file): the ratio is the median of the pairs' ratios of "
      "wall seconds, A over B. The file is the generated one shuffled, or "
      "as generated (sorted), or reversed.")
    w("")
    cpu = meta.get("cpu", "?")
    w(f"Processor: {cpu}; the column \"on\" gives how many of them each "
      "row had (all of them, or two under `taskset -c`).")
    w("")
    w("| row | on | A, median s | B, median s | A / B | target | met | "
      "A peak | B peak | A user s | A sys s |")
    w("| --- | ---: | ---: | ---: | ---: | --- | --- | ---: | ---: | ---: "
      "| ---: |")
    for x, extra in zip(sorts, sort_cpus):
        (name, target, r, ma, mb, pa, pb, runs, ca, cb) = x
        limit = float(target.split()[-1])
        cpus, user, sys_s = extra if extra else (meta.get("nproc", "?"),
                                                 "–", "–")
        w(f"| {name} | {cpus} | {ma:.3f} | {mb:.3f} | {r:.3f} | {target} | "
          f"{'yes' if r <= limit else 'no'} | {mib(pa)} | {mib(pb)} | "
          f"{user} | {sys_s} |")
    if sort_figs:
        w("")
        w("| figure | on | value | target | met |")
        w("| --- | ---: | ---: | --- | --- |")
        for (name, value, target, cpus) in sort_figs:
            limit = float(target.split()[-1])
            met = (float(value) < limit if target.startswith("<") and
                   not target.startswith("<=") else float(value) <= limit)
            w(f"| {name} | {cpus} | {value} | {target} | "
              f"{'yes' if met else 'no'} |")
    if meta.get("job_lines"):
        w("")
        w(f"The monthly job: two unsorted extracts of about "
          f"{int(meta['job_lines']):,} lines (the second with CR LF, a key "
          "of three fields) sorted, compared (`sidecmp ... 3`) and the "
          "second picked against a sorted master (`sidepick ... 1`); B is "
          "the same job with `sort -s` (each given the same "
          f"`-S {meta.get('job_budget', '?')}`), `comm` and `join`, its "
          "outputs checked equal to A's (CR LF aside).")
    budget = meta.get("sort_budget_runs")
    if budget:
        runs_rows = [x for x in sorts if x[0].startswith("runs")]
        if runs_rows:
            w("")
            w(f"The runs row's budget is {int(budget) // 1024} KiB; "
              f"its peak is {runs_rows[0][5]} KiB.")
    w("")

if versus:
    w(f"The one-pass merge of commit {BASE} and this commit's programs, "
      f"both under `{ONE}`, run in turn ({meta.get('versus_runs', '?')} runs "
      "each after one unmeasured pair), the order swapped every round "
      "(wall seconds, output to /dev/null):")
    w("")
    w("| command | this commit, median | one-pass merge, median "
      "| ratio | this commit, min | one-pass merge, min | ratio |")
    w("| --- | ---: | ---: | ---: | ---: | ---: | ---: |")
    for name, (ma, mb, na, nb, runs, ca, cb) in versus.items():
        w(f"| {name} | {ma:.3f} | {mb:.3f} | {fmt(ratio(ma, mb), 3)}x | "
          f"{na:.3f} | {nb:.3f} | {fmt(ratio(na, nb), 3)}x |")
    w("")

if prev:
    w(f"The default runs of commit {PREV} and of this commit, all processors, "
      f"run in turn ({meta.get('versus_runs', '?')} runs each after one "
      "unmeasured pair), the order swapped every round (wall seconds, output "
      "to /dev/null):")
    w("")
    w("| command | this commit, median | release before, median "
      "| ratio | this commit, min | release before, min | ratio |")
    w("| --- | ---: | ---: | ---: | ---: | ---: | ---: |")
    for name, (ma, mb, na, nb, runs, ca, cb) in prev.items():
        w(f"| {name} | {ma:.3f} | {mb:.3f} | {fmt(ratio(ma, mb), 3)}x | "
          f"{na:.3f} | {nb:.3f} | {fmt(ratio(na, nb), 3)}x |")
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

if sized:
    w("## Time and peak memory by size")
    w("")
    w("Each command ran once unmeasured, then timed by bash (milliseconds) "
      "with its peak RSS from `/usr/bin/time`; times are medians "
      f"of {meta.get('time_runs', '?')} runs ({meta.get('peer_runs', '?')} for "
      "the GNU tools and `cat`, which read the files just read by the "
      "others and so go without the unmeasured run; CPU = user + system), memory the largest "
      "peak RSS, output to /dev/null. \"per 1x\" is the time divided by the "
      "size factor and by the time at 1x: 1.00 is linear. CPU / wall near 1 "
      "is one busy processor.")
    w("")
    w("| command | processors | size | lines per file | MB (both files) "
      "| wall s | CPU s | CPU / wall | wall per 1x | CPU per 1x | peak RSS |")
    w("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: "
      "| ---: |")
    base = {(m.what, m.cpus): m for m in sized if m.factor == 1}
    order = (OURS + PEERS)
    rows = sorted(sized, key=lambda m: (
        m.factor, order.index(m.what) if m.what in order else -1, m.cpus == "1"))
    for m in rows:
        b = base.get((m.what, m.cpus))
        per = m.wall / m.factor / b.wall if b and b.wall else None
        perc = m.cpu / m.factor / b.cpu if b and b.cpu else None
        w(f"| {m.what} | {'1' if m.cpus == '1' else 'all'} | {m.factor}x | "
          f"{m.lines} | {m.bytes / 1e6:.0f} | {m.wall:.2f} | {m.cpu:.2f} | "
          f"{fmt(ratio(m.cpu, m.wall))} | {fmt(per)} | {fmt(perc)} | "
          f"{mib(m.rss)} |")
    w("")
if big:
    w(f"## One line of {big[0].bytes >> 20} MiB compared with itself")
    w("")
    w("| key | wall s | CPU s | peak RSS | RSS / line |")
    w("| --- | ---: | ---: | ---: | ---: |")
    for m in big:
        w(f"| {m.what} | {m.wall:.2f} | {m.cpu:.2f} | {mib(m.rss)} | "
          f"{m.rss * 1024 / m.bytes:.2f}x |")
    w("")

if hard:
    w("## Inputs that give the parallel path little")
    w("")
    w(f"Each command as it is (all {NPROC} processors) and under `{ONE}` "
      f"(the one-pass merge), in turn, {meta.get('hard_runs', '?')} runs each "
      "after one unmeasured pair (the 1 GiB files half as many), the order "
      "swapped every round; wall seconds, output to /dev/null, and the "
      "largest peak RSS of the runs.")
    w("")
    w("| input | all, median | 1 cpu, median | all / 1 cpu | all, min "
      "| 1 cpu, min | peak RSS, all | peak RSS, 1 cpu |")
    w("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
    for name, ma, na, ra, mo, no, ro, runs, cmd in hard:
        w(f"| {name} | {ma:.3f} | {mo:.3f} | {fmt(ratio(ma, mo))}x | "
          f"{na:.3f} | {no:.3f} | {mib(ra)} | {mib(ro)} |")
    w("")

w("## Commands")
w("")
w("`$D` is the run's temporary folder; the generator is `bench/gen.cc`, "
  "built with `g++ -O2`" +
  (f"; `build-base/{BASE}` holds the programs of commit {BASE}." if BASE
   else "."))
w("")
w("```")
for line in read("gens.txt").splitlines():
    w(hide_tmp(line))
for name, (title, rows) in groups.items():
    w(f"# {title}")
    for label, _, cmd in rows:
        w(hide_tmp(cmd))
if prev:
    w("# in turn, all processors against the release before")
    for v in prev.values():
        w(hide_tmp(v[5]) + " >/dev/null")
        w(hide_tmp(v[6]) + " >/dev/null")
if sorts:
    w("# sidesort, in turn: A, then B")
    for x in sorts:
        w(hide_tmp(x[8]))
        w(hide_tmp(x[9]))
if versus:
    w("# in turn, one processor against the one-pass merge")
    for v in versus.values():
        w(hide_tmp(v[5]) + " >/dev/null")
        w(hide_tmp(v[6]) + " >/dev/null")
if hard:
    w(f"# in turn, as they are and under {ONE}")
    for h in hard:
        w(hide_tmp(h[8]) + " >/dev/null")
w("# by size")
seen = set()
for m in measures:
    if m.cmd not in seen:
        seen.add(m.cmd)
        w("/usr/bin/time -f '%e %U %S %M' " + hide_tmp(m.cmd) + " >/dev/null")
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
  "where the formats agree, byte for byte against `comm` and `join`, and "
  "one processor against all:")
w("")
for line in read("checks.txt").splitlines():
    w(f"- {hide_tmp(line)}")
print("\n".join(out))
