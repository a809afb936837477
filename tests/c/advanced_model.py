#!/usr/bin/env python3
"""An independent model of the Advanced compare: byte walk, blocks, scored chains.

advanced_model.py REF CAND prints one line per run in bytes ("equal N", "changed R C"),
the form bin/diffrun prints.
"""
import sys

BLOCK_R, BLOCK_C, LOOK_BACK, MAX_CANDIDATES = 1024, 2048, 8, 30
INF = float("inf")


class Node:
    __slots__ = ("i", "j", "score", "level", "pred")

    def __init__(self, i, j):
        self.i, self.j, self.score, self.level, self.pred = i, j, 1, 1, None


def bonus(n, p):
    return (1 if n.i == p.i + 1 else 0) + (1 if n.j == p.j + 1 else 0)


def link(n, p):
    n.pred = p
    n.level = p.level + 1
    n.score = p.score + bonus(n, p)


def is_better(n, p, ties_win):
    if p is None:
        return n.level < 2
    if n.i == p.i or n.j == p.j:
        return False
    if p.level >= n.level:
        return True
    if p.level + 1 < n.level:
        return False
    s = p.score + bonus(n, p)
    return n.score < s or (n.score == s and ties_win)


def place(candidates, n):
    outcome, extended = "discard", None
    conflict, min_j = False, INF
    victim, v_level, v_score, v_dist = None, INF, INF, 0
    for c in reversed(list(candidates)):
        dist = abs(c.i - c.j)
        if c.level <= v_level and c.score <= v_score and dist > v_dist:
            victim, v_level, v_score, v_dist = c, c.level, c.score, dist
        if c.i == n.i:
            continue
        min_j = min(min_j, c.j + 1)
        if c.j < n.j:
            if is_better(n, c, False):
                link(n, c)
                outcome, extended = "extend", c
            continue
        conflict = True
        if c.j == n.j:
            a = c.pred
        else:
            a = c.pred
            while a is not None and a.j >= n.j:
                a = a.pred
        if a is None:
            if n.level < 2:
                n.pred = None
                outcome = "new"
        elif is_better(n, a, True):
            link(n, a)
            outcome = "new"
    if outcome == "extend":
        candidates[candidates.index(extended)] = n
    elif outcome == "new":
        candidates.append(n)
        if len(candidates) == MAX_CANDIDATES + 1:
            if victim is None:  # every candidate on the diagonal: the oldest of the lowest level
                victim = min(candidates, key=lambda x: x.level)
            candidates.remove(victim)
    return min_j, conflict


def chain(r, c):
    positions = [[] for _ in range(256)]
    for j, v in enumerate(c):
        positions[v].append(j)
    seen = [0] * 256
    candidates = []
    for i, v in enumerate(r):
        k = seen[v]
        seen[v] += 1
        min_j = 0
        for j in positions[v][max(0, k - LOOK_BACK):]:
            if j < min_j:
                continue
            n = Node(i, j)
            if not candidates:
                candidates.append(n)
                break
            min_j, conflict = place(candidates, n)
            if not conflict:
                break
    best = None
    for n in candidates:
        if best is None or n.level > best.level or (n.level == best.level and n.score > best.score):
            best = n
    return best


def emit(best):
    """The chain's runs in forward order, the best node left out."""
    runs, count, cur = [], 0, best
    while True:
        p = cur.pred
        gap_r = cur.i - p.i - 1 if p else cur.i
        gap_c = cur.j - p.j - 1 if p else cur.j
        if p is not None and gap_r == 0 and gap_c == 0:
            count += 1
        else:
            if count > 0:
                runs.insert(0, ("equal", count))
            count = 1
            if gap_r > 0 or gap_c > 0:
                runs.insert(0, ("changed", gap_r, gap_c))
        if p is None:
            return runs
        cur = p


def compare(ref, cand):
    len_r, len_c = len(ref), len(cand)
    if len_r == 0 or len_c == 0:
        return [("changed", len_r, len_c)]
    runs, p_r, p_c, run = [], 0, 0, 0
    while p_r < len_r and p_c < len_c:
        if ref[p_r] == cand[p_c]:
            run += 1
            p_r += 1
            p_c += 1
            continue
        if run > 0:
            runs.append(("equal", run))
            run = 0
        n_r, n_c = min(len_r - p_r, BLOCK_R), min(len_c - p_c, BLOCK_C)
        best = chain(ref[p_r:p_r + n_r], cand[p_c:p_c + n_c])
        if best is None:
            runs.append(("changed", n_r, n_c))
            p_r, p_c = p_r + n_r, p_c + n_c
        else:
            runs.extend(emit(best))
            p_r, p_c = p_r + best.i, p_c + best.j
    if run > 0:
        runs.append(("equal", run))
    if len_r > p_r or len_c > p_c:
        runs.append(("changed", len_r - p_r, len_c - p_c))
    return runs


def main():
    with open(sys.argv[1], "rb") as f:
        ref = f.read()
    with open(sys.argv[2], "rb") as f:
        cand = f.read()
    for r in compare(ref, cand):
        print(" ".join(str(x) for x in r))


if __name__ == "__main__":
    main()
