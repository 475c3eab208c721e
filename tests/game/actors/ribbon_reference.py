#!/usr/bin/env python3
"""The ribbon's references: numpy's uniform cubic B-spline and numpy's box of a point set.

Input, one query a line, floats as the hex words of their f32 bits:
  spline t p0x p0y p0z p1x p1y p1z p2x p2y p2z p3x p3y p3z
      the point of the uniform cubic B-spline segment with the four control points at t,
      evaluated from its basis matrix in float64: one line of three decimal numbers;
  box x0 y0 z0 x1 y1 z1 ...
      numpy's minimum and maximum of the f32 points, per axis: one line of six hex words.
"""
import sys

try:
    import numpy as np
except ImportError:  # a Python of its own (a version manager's) beside Debian's packages
    sys.path.append("/usr/lib/python3/dist-packages")
    import numpy as np

BASIS = np.array([[-1, 3, -3, 1], [3, -6, 3, 0], [-3, 0, 3, 0], [1, 4, 1, 0]], dtype=np.float64) / 6.0


def floats(words):
    return np.array([int(w, 16) for w in words], dtype=np.uint32).view(np.float32)


for line in sys.stdin:
    fields = line.split()
    if not fields:
        continue
    if fields[0] == "spline":
        values = floats(fields[1:]).astype(np.float64)
        t, points = values[0], values[1:].reshape(4, 3)
        point = np.array([t**3, t**2, t, 1.0]) @ BASIS @ points
        print(" ".join(repr(float(v)) for v in point))
    elif fields[0] == "box":
        points = floats(fields[1:]).reshape(-1, 3)
        box = np.concatenate([points.min(axis=0), points.max(axis=0)]).astype(np.float32)
        print(" ".join("%08x" % w for w in box.view(np.uint32)))
