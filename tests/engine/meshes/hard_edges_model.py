#!/usr/bin/env python3
"""The hard-edge list of an indexed triangle list as the rules state it, over a table of
meshes and seeded random ones. Arguments: the f32 words of the sign-test reference and of
the face-vector tolerance. Prints one line per mesh:
  name T  (i0 i1 i2 fx fy fz) * T  E  (first second triangle neighbour) * E
with the face vectors as f32 words in hex and the neighbour -1 printed as -1."""
import random, struct, sys

sign = struct.unpack("<f", struct.pack("<I", int(sys.argv[1], 16)))[0]
tolerance = struct.unpack("<f", struct.pack("<I", int(sys.argv[2], 16)))[0]

def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]

def word(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]

def nearly_equal(a, b):
    """Per component a - b, negated when below the sign reference (or unordered); any
    magnitude above the tolerance is a difference."""
    for p, q in zip(a, b):
        d = p - q
        if not d >= sign:
            d = -d
        if d > tolerance:
            return False
    return True

def hard_edges(triangles):
    edges = []
    for t, (indices, _) in enumerate(triangles):
        for k in range(3):
            first, second = indices[k], indices[(k + 1) % 3]
            for e in edges:
                if e[0] == second and e[1] == first:
                    e[3] = t
                    break
            else:
                edges.append([first, second, t, -1])
    e = 0
    while e < len(edges):
        if edges[e][3] != -1 and nearly_equal(triangles[edges[e][2]][1], triangles[edges[e][3]][1]):
            del edges[e]
        else:
            e += 1
    return edges

up = (f32(0.0371), f32(-0.9988), f32(0.0123))
near_up = (f32(up[0] + tolerance * 0.75), up[1], f32(up[2] - tolerance * 0.5))
off_up = (up[0], f32(up[1] + tolerance * 1.5), up[2])
side = (f32(0.7071), f32(0.1234), f32(-0.6963))
# The table: empty; one triangle; two sharing an edge (equal, nearly equal and differing
# face vectors); two listing the shared edge in the same direction; three on one edge.
meshes = [
    ("empty", []),
    ("one", [((7, 3, 9), up)]),
    ("two_equal", [((0, 1, 2), up), ((2, 1, 3), up)]),
    ("two_nearly_equal", [((0, 1, 2), up), ((2, 1, 3), near_up)]),
    ("two_differing", [((0, 1, 2), up), ((2, 1, 3), off_up)]),
    ("two_crease", [((0, 1, 2), up), ((2, 1, 3), side)]),
    ("same_direction", [((0, 1, 2), up), ((1, 2, 3), up)]),
    ("three_on_one_edge", [((0, 1, 2), up), ((2, 1, 3), side), ((2, 1, 4), up)]),
    ("three_on_one_edge_crease", [((0, 1, 2), up), ((2, 1, 3), up), ((2, 1, 4), side)]),
    ("three_with_a_same_direction", [((0, 1, 2), up), ((1, 2, 5), up), ((2, 1, 3), side)]),
]
rng = random.Random(208)
faces = [up, near_up, off_up, side]
for n in range(300):
    count = rng.randint(1, 8)
    triangles = []
    for _ in range(count):
        indices = tuple(rng.randrange(5) for _ in range(3))
        face = rng.choice(faces)
        if rng.random() < 0.3:
            face = tuple(f32(c + tolerance * rng.uniform(-1.2, 1.2)) for c in face)
        triangles.append((indices, face))
    meshes.append(("random%d" % n, triangles))

for name, triangles in meshes:
    fields = [name, str(len(triangles))]
    for indices, face in triangles:
        fields += [str(i) for i in indices] + ["%08x" % word(c) for c in face]
    edges = hard_edges(triangles)
    fields.append(str(len(edges)))
    for e in edges:
        fields += [str(v) for v in e]
    print(" ".join(fields))
