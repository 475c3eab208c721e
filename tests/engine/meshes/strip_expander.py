#!/usr/bin/env python3
# Reads triangle strips, one a line (vertex indices separated by spaces), and writes for
# each line the triangles it draws: triangle t is (s[t], s[t+1], s[t+2]) with the order of
# its first two corners swapped for odd t, degenerate triangles (two equal corners) left
# out; each triangle rotated so that its smallest index leads (its winding kept), the
# triangles of a line sorted, written as "a,b,c" separated by spaces.
import sys


def canonical(tri):
    k = tri.index(min(tri))
    return tri[k:] + tri[:k]


for line in sys.stdin:
    strip = [int(x) for x in line.split()]
    triangles = []
    for t in range(len(strip) - 2):
        a, b, c = strip[t], strip[t + 1], strip[t + 2]
        if t % 2 == 1:
            a, b = b, a
        if a == b or b == c or a == c:
            continue
        triangles.append(canonical([a, b, c]))
    triangles.sort()
    print(" ".join(",".join(str(i) for i in tri) for tri in triangles))
