"""What the undo journal costs a catch-up: the shared catch-up harness's node rounds, run with
three journal settings side by side in every round, so that the load of the machine falls on
all three alike:

  forced   [sync] journalEveryBlock = true: every block of the catch-up is journaled;
  default  the node's default: only the last reorgDepth (100) blocks below the tip;
  none     [sync] reorgDepth = 1: only the tip block is journaled, as good as none.

The harness writes the node's config itself and has no option for more settings, so this
script drives its pieces (the cached chain, fastnode, run_perf.node_round) and adds the mode's
lines to the [sync] section of each config it writes. Nothing in the harness is changed.

Usage: python3 bench/journal_cost.py [CHECKOUT] [--harness DIR] [--runs 3] [--keep]

The journal's cost in a mode is (median of the mode - median of none), as a share of the
median forced catch-up, for the wall time and for the node's CPU seconds (which the other
processes on a loaded machine disturb less). Far below the tip no journal is written, so the
default's cost is the forced cost of its last reorgDepth blocks only. The last line is
"journal cost default <a>% forced <b>% of the forced catch-up (cpu default <c>% forced <d>%)".
"""

import argparse
import os
import shutil
import sys
import tempfile

MODES = {
    "forced": "journalEveryBlock = true\n",
    "default": "",
    "none": "reorgDepth = 1\n",
}


def load_harness(path):
    sys.path.insert(0, path)
    import perfcommon  # noqa: E402
    import run_perf  # noqa: E402
    return perfcommon, run_perf


def with_sync_lines(pc, lines):
    """The harness's write_config, with `lines` added to the [sync] section it writes."""
    original = pc.write_config

    def write(path, *args, **kwargs):
        original(path, *args, **kwargs)
        with open(path, "r", encoding="utf-8") as fh:
            text = fh.read()
        if "\n[sync]\n" not in text:
            raise RuntimeError("the harness's config has no [sync] section to add to")
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(text.replace("\n[sync]\n", "\n[sync]\n" + lines, 1))

    return original, write


def percent(part, whole):
    return 100.0 * part / whole if whole else float("nan")


def main(argv=None):
    ap = argparse.ArgumentParser(description="catch-up cost of the undo journal")
    ap.add_argument("checkout", nargs="?", default=".")
    ap.add_argument("--harness", default=None, help="the shared perf directory (default: CHECKOUT/../shared/perf)")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--modes", default="forced,default,none")
    ap.add_argument("--timeout", type=int, default=3600)
    ap.add_argument("--shards", type=int, default=4)
    ap.add_argument("--keep", action="store_true", help="keep the stores and logs")
    ap.add_argument("--build-timeout", type=int, default=2700)
    args = ap.parse_args(argv)
    args.full_node = False
    checkout = os.path.abspath(args.checkout)
    harness = os.path.abspath(args.harness or os.path.join(checkout, "..", "shared", "perf"))
    pc, run_perf = load_harness(harness)
    modes = args.modes.split(",")
    for m in modes:
        if m not in MODES:
            ap.error("unknown mode %s (forced, default, none)" % m)

    pc.install_signal_handlers()
    workdir = tempfile.mkdtemp(prefix="kiv-journal-cost-")
    fast = None
    try:
        binary, err = pc.ensure_binary(checkout, args.build_timeout, workdir)
        if err:
            pc.say("node failed to run: " + err)
            return 1
        chain, meta = pc.ensure_chain(pc.chain_params())
        fast = pc.FastNode(chain, workdir, tip=meta["tip"])
        pins = pc.read_pins(chain)
        pc.note("chain: %d interesting blocks up to %d; reorgDepth 100 journals the last 100 by default" % (
            meta["interesting"], meta["tip"]))
        results = {m: [] for m in modes}
        original = pc.write_config
        for i in range(1, args.runs + 1):
            # The order turns each round, so no mode always runs first after the previous one.
            order = modes[(i - 1) % len(modes):] + modes[:(i - 1) % len(modes)]
            for m in order:
                _orig, pc.write_config = with_sync_lines(pc, MODES[m])
                try:
                    r = run_perf.node_round(i * 10 + modes.index(m), binary, workdir, fast, meta, args, pins)
                except RuntimeError as e:
                    pc.say("node failed to run: round %d %s: %s" % (i, m, e))
                    return 1
                finally:
                    pc.write_config = original
                results[m].append(r)
                pc.say("round %d %-7s: %.3f s to the tip, cpu %s s, peak RSS %s MB, store %.1f MB, %d/%d sampled PINs" % (
                    i, m, r["seconds"], pc.fmt(r["cpu"], 2), pc.fmt(None if r["hwm_kb"] is None else r["hwm_kb"] / 1024.0, 1),
                    r["store"][0] / 1e6, r["sanity"]["found"], r["sanity"]["sampled"]))

        med = {m: {"seconds": pc.median([r["seconds"] for r in results[m]]),
                   "cpu": pc.median([r["cpu"] for r in results[m]]),
                   "store": pc.median([r["store"][0] for r in results[m]])} for m in modes}
        pc.say("medians of %d rounds:" % args.runs)
        for m in modes:
            pc.say("  %-7s %.3f s, cpu %.2f s, store %.1f MB" % (m, med[m]["seconds"], med[m]["cpu"], med[m]["store"] / 1e6))
        if not all(m in modes for m in MODES):
            return 0
        forced, default, none = med["forced"], med["default"], med["none"]
        cost = {k: {m: percent(med[m][k] - none[k], forced[k]) for m in ("forced", "default")} for k in ("seconds", "cpu")}
        pc.say("  forced over none: %+.1f%% time, %+.1f%% cpu; default over none: %+.1f%% time, %+.1f%% cpu" % (
            percent(forced["seconds"] - none["seconds"], none["seconds"]), percent(forced["cpu"] - none["cpu"], none["cpu"]),
            percent(default["seconds"] - none["seconds"], none["seconds"]), percent(default["cpu"] - none["cpu"], none["cpu"])))
        pc.say("journal cost default %.1f%% forced %.1f%% of the forced catch-up (cpu default %.1f%% forced %.1f%%)" % (
            cost["seconds"]["default"], cost["seconds"]["forced"], cost["cpu"]["default"], cost["cpu"]["forced"]))
        return 0
    except RuntimeError as e:
        pc.say("# harness error: %s" % e)
        return 2
    finally:
        if fast is not None:
            fast.stop()
        pc.cleanup_children()
        if args.keep:
            pc.note("work directory kept: " + workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
