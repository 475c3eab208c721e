#!/usr/bin/env python3
"""The visibility mask expansion's reference: scipy's convolution of the bit mask.

Input, one mask a line: the mask bytes per row S, the rows H and the S*H mask bytes in hex
(bit 0 of a byte is its leftmost texel). Output, per mask, three lines of 8*S*H numbers:
for each row of the 3 x 3 kernel (24 40 24 / 40 64 40 / 24 40 24) alone, the convolution of
the texel bits with the edges repeated ('nearest'), as 255 * sum / 320 truncated, row after
row. The expansion adds the three.
"""
import sys

try:
    import numpy as np
    from scipy import ndimage
except ImportError:  # a Python of its own (a version manager's) beside Debian's packages
    sys.path.append("/usr/lib/python3/dist-packages")
    import numpy as np
    from scipy import ndimage

KERNEL = np.array([[24, 40, 24], [40, 64, 40], [24, 40, 24]])
TOTAL = 320

for line in sys.stdin:
    fields = line.split()
    if not fields:
        continue
    s, h = int(fields[0]), int(fields[1])
    mask = np.frombuffer(bytes.fromhex(fields[2]), dtype=np.uint8).reshape(h, s)
    bits = np.unpackbits(mask, axis=1, bitorder="little").astype(np.int64)
    for k in range(3):
        weights = np.zeros((3, 3), dtype=np.int64)
        weights[k] = KERNEL[k]
        sums = ndimage.convolve(bits, weights, mode="nearest")
        print(" ".join(str(v) for v in (255 * sums // TOTAL).ravel()))
