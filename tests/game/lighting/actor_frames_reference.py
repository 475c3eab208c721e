#!/usr/bin/env python3
"""The actor frames' reference: numpy's product of the two frames as affine maps.

Input, one actor a line: 24 numbers, the world-to-local frame F and then the local-to-world
frame G, each origin O and axes X, Y, Z. A frame maps a point p to A (p - O), A's rows its
axes. Output, one line per actor: the largest entry of |M(G) M(F) - I| over the 3 x 3 part
and the largest translation entry (both maps as 4 x 4 matrices).
"""
import sys

try:
    import numpy as np
except ImportError:  # a Python of its own (a version manager's) beside Debian's packages
    sys.path.append("/usr/lib/python3/dist-packages")
    import numpy as np


def affine(words):
    o = np.array(words[0:3], dtype=np.float64)
    a = np.array(words[3:12], dtype=np.float64).reshape(3, 3)
    m = np.eye(4)
    m[:3, :3] = a
    m[:3, 3] = -a @ o
    return m


for line in sys.stdin:
    fields = [float(v) for v in line.split()]
    if not fields:
        continue
    f, g = affine(fields[:12]), affine(fields[12:])
    d = g @ f - np.eye(4)
    print("%.9g %.9g" % (np.abs(d[:3, :3]).max(), np.abs(d[:3, 3]).max()))
