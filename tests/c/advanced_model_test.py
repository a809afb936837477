#!/usr/bin/env python3
"""bin/diffrun's Advanced runs against the independent model in advanced_model.py.

advanced_model_test.py DIFFRUN: each case is written to files, compared by the program and by
the model; both run lists and the statistics line must agree exactly.
"""
import os
import random
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import advanced_model  # noqa: E402

DIFFRUN = sys.argv.pop(1) if len(sys.argv) > 1 else "diffrun"
GPL = open("/usr/share/common-licenses/GPL-3", "rb").read()
SIXTEEN = bytes(range(1, 17))


def inserted(data, at, extra):
    return data[:at] + extra + data[at:]


def deleted(data, at, count):
    return data[:at] + data[at + count:]


def changed(data, at):
    out = bytearray(data)
    out[at] ^= 0x20
    return bytes(out)


def statistics(runs):
    ins = dels = chg = matched = unmatched = 0
    for run in runs:
        if run[0] == "equal":
            matched += 2 * run[1]
            continue
        unmatched += run[1] + run[2]
        if run[1] and not run[2]:
            dels += 1
        elif run[2] and not run[1]:
            ins += 1
        else:
            chg += 1
    return (f"Insertions: {ins}   |   Deletions: {dels}   |   Changes: {chg}   |   "
            f"Matched: {matched}   |   Unmatched: {unmatched}")


def cases():
    text = GPL[:3000]
    rng = random.Random(48)
    binary = bytes(rng.randrange(256) for _ in range(6000))
    lines = b"".join(b"line %d\n" % (k % 7) for k in range(300))
    table = {
        "gpl_insertion_at_5000": (GPL, inserted(GPL, 5000, SIXTEEN)),
        "gpl_change_at_1000_insertion_at_20000":
            (GPL, inserted(changed(GPL, 1000), 20000, SIXTEEN)),
        "text_crlf_for_lf": (text, text.replace(b"\n", b"\r\n")),
        "identical": (text, text),
        "empty_candidate": (text, b""),
    }
    for name, data in (("text", text), ("binary", binary), ("lines", lines)):
        for where, at in (("start", 0), ("middle", len(data) // 2), ("end", len(data) - 1)):
            table[f"{name}_insertion_{where}"] = (data, inserted(data, at, b"XYZ"))
            table[f"{name}_deletion_{where}"] = (data, deleted(data, at, 3))
            table[f"{name}_change_{where}"] = (data, changed(data, at))
    # A block whose candidate and reference agree from some point to its end.
    table["binary_two_changes_in_a_block"] = (binary, changed(changed(binary, 2000), 2400))
    table["periodic_change"] = (b"abc" * 300, changed(b"abc" * 300, 400))
    # The reference's head holds 8 or 9 more "a"s than the candidate's: the look-back of 8
    # occurrences reaches the offset that continues the diagonal in the first, not the second.
    for behind in (8, 9):
        table[f"look_back_{behind}_behind"] = (b"a" * behind + b"abc" * 20,
                                               b"b" * behind + b"abc" * 20)
    # A chain as long as the one on the diagonal: the diagonal one must not be taken for settled.
    tied = (b"bbbaababbabbbbbbbbabbababaaababbbbbabbababbabababbabbababbabbaaaabbaabbbabaabbbb"
            b"ababbaabaaabbbbbbababbbabbbabb")
    table["tied_chains"] = (tied, b"aba" + tied)
    for seed in range(4):
        rng = random.Random(seed)
        ref = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 9000)))
        cand = bytearray(ref)
        for _ in range(5):
            at = rng.randrange(len(cand) + 1)
            cand[at:at + rng.randrange(4)] = bytes(rng.randrange(256) for _ in range(rng.randrange(40)))
        table[f"random_{seed}"] = (ref, bytes(cand))
    return table


class AdvancedAgainstModel(unittest.TestCase):
    def test_runs_and_statistics(self):
        with tempfile.TemporaryDirectory() as folder:
            ref_path, cand_path = os.path.join(folder, "ref"), os.path.join(folder, "cand")
            for name, (ref, cand) in cases().items():
                with self.subTest(name):
                    with open(ref_path, "wb") as f:
                        f.write(ref)
                    with open(cand_path, "wb") as f:
                        f.write(cand)
                    out = subprocess.run([DIFFRUN, ref_path, cand_path], capture_output=True,
                                         text=True, check=True).stdout.splitlines()
                    model = advanced_model.compare(ref, cand)
                    self.assertEqual(out[:-1], [" ".join(map(str, run)) for run in model])
                    self.assertEqual(out[-1].split("   |   Time")[0], statistics(model))

    def test_gpl_insertion_statistics_are_the_rules_own(self):
        model = advanced_model.compare(GPL, inserted(GPL, 5000, SIXTEEN))
        self.assertEqual(model[:4], [("equal", 5000), ("changed", 0, 16), ("equal", 383),
                                     ("changed", 16, 0)])
        self.assertTrue(statistics(model).startswith(
            "Insertions: 28   |   Deletions: 19   |   Changes: 10"))


if __name__ == "__main__":
    unittest.main()
