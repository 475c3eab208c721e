#!/usr/bin/env python3
"""Writes the WAVE files the sound library's reader tests open and prints, one line per
file, what a reader must find: name, expected result, fmt data offset and size, data
offset and size, the fmt bytes and the data bytes in hex. The sample data and formats
come from Python's wave module (and sox, when it is there); the variants splice the same
chunks in other orders and sizes."""
import io, os, random, shutil, struct, subprocess, sys, wave

folder = sys.argv[1]
rng = random.Random(87)
lines = []

def made_by_wave(channels, width, rate, frames):
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(channels); w.setsampwidth(width); w.setframerate(rate)
        w.writeframes(bytes(rng.randrange(256) for _ in range(frames * channels * width)))
    return out.getvalue()

def chunks_of(riff):
    """The fmt bytes and data bytes of a plain file, as Python's wave reads them."""
    with wave.open(io.BytesIO(riff), "rb") as w:
        data = w.readframes(w.getnframes())
        params = (w.getnchannels(), w.getsampwidth(), w.getframerate())
    fmt = riff[20:20 + struct.unpack_from("<I", riff, 16)[0]]
    ch, width, rate = params
    assert struct.unpack_from("<HHIIHH", fmt) == (1, ch, rate, rate * ch * width, ch * width, 8 * width)
    return fmt, data

def chunk(code, body, size=None, pad=True):
    c = code + struct.pack("<I", len(body) if size is None else size) + body
    return c + (b"\0" if pad and len(body) % 2 else b"")

def emit(name, expected, body_chunks, form=b"WAVE", data_missed=False):
    """Writes RIFF(form, chunks) and reports where the first fmt and data chunks begin."""
    payload = form + b"".join(body_chunks)
    riff = b"RIFF" + struct.pack("<I", len(payload)) + payload
    with open(os.path.join(folder, name), "wb") as f:
        f.write(riff)
    found = {}
    offset = 12
    for c in body_chunks:
        code = c[:4]
        if code not in found:
            found[code] = (offset + 8, struct.unpack_from("<I", c, 4)[0], c[8:8 + struct.unpack_from("<I", c, 4)[0]])
        offset += len(c)
    fmt = found.get(b"fmt ", (0, 0, b""))
    data = (0, 0, b"") if data_missed else found.get(b"data", (0, 0, b""))
    lines.append(f"{name} {expected} {fmt[0]} {fmt[1]} {data[0]} {data[1]} {fmt[2].hex() or '-'} {data[2].hex() or '-'}")

for channels in (1, 2):
    for width in (1, 2):
        riff = made_by_wave(channels, width, 11025 * channels * width, 700 + 3 * channels)
        fmt, data = chunks_of(riff)
        base = f"w{channels}x{8 * width}"
        emit(base + ".wav", "0", [chunk(b"fmt ", fmt), chunk(b"data", data)])
        with open(os.path.join(folder, base + "_py.wav"), "wb") as f:
            f.write(riff)
        lines.append(f"{base}_py.wav 0 20 16 44 {len(data)} {fmt.hex()} {data.hex()}")

riff = made_by_wave(2, 2, 22050, 1203)
fmt, data = chunks_of(riff)
emit("other_first.wav", "0", [chunk(b"LIST", b"INFOtest"), chunk(b"fmt ", fmt), chunk(b"junk", b"x" * 10), chunk(b"data", data)])
emit("data_first.wav", "0", [chunk(b"data", data), chunk(b"fmt ", fmt)])
emit("fmt18.wav", "0", [chunk(b"fmt ", fmt + b"\0\0"), chunk(b"data", data)])
emit("fmt20.wav", "0", [chunk(b"fmt ", fmt + b"\x02\0\xab\xcd"), chunk(b"data", data)])
# An odd chunk padded to an even size: the walk reads the next header one byte early.
emit("odd_padded.wav", "8007001e", [chunk(b"fmt ", fmt), chunk(b"odd!", b"abc"), chunk(b"data", data)],
     data_missed=True)
# The same odd chunk unpadded: the walk finds data right after it.
emit("odd_unpadded.wav", "0", [chunk(b"fmt ", fmt), chunk(b"odd!", b"abc", pad=False), chunk(b"data", data)])
emit("no_data.wav", "8007001e", [chunk(b"fmt ", fmt), chunk(b"LIST", b"INFO")])
emit("not_wave.wav", "80070002", [chunk(b"fmt ", fmt), chunk(b"data", data)], form=b"AVI ")
emit("align0.wav", "0", [chunk(b"fmt ", fmt[:12] + b"\0\0" + fmt[14:]), chunk(b"data", data)])
emit("self_loop.wav", "8007001e", [chunk(b"fmt ", fmt), chunk(b"loop", b"", size=0xFFFFFFF8)])
emit("wrap_below.wav", "8007001e", [chunk(b"fmt ", fmt), chunk(b"back", b"", size=0xFFFFFFE0)])
full = b"RIFF" + struct.pack("<I", 4 + 24 + 8 + len(data)) + b"WAVE" + chunk(b"fmt ", fmt) + chunk(b"data", data)
with open(os.path.join(folder, "truncated.wav"), "wb") as f:
    f.write(full[:44 + 100])
lines.append(f"truncated.wav short 20 16 44 {len(data)} {fmt.hex()} {data[:100].hex()}")

if shutil.which("sox"):
    path = os.path.join(folder, "sox.wav")
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", path,
                    "synth", "0.05", "sine", "440"], check=True)
    with open(path, "rb") as f:
        riff = f.read()
    with wave.open(io.BytesIO(riff), "rb") as w:
        data = w.readframes(w.getnframes())
    offset, fmt_at = 12, None
    while offset + 8 <= len(riff):
        code, size = riff[offset:offset + 4], struct.unpack_from("<I", riff, offset + 4)[0]
        if code == b"fmt " and fmt_at is None:
            fmt_at = (offset + 8, size)
        if code == b"data":
            lines.append(f"sox.wav 0 {fmt_at[0]} {fmt_at[1]} {offset + 8} {size} "
                         f"{riff[fmt_at[0]:fmt_at[0] + fmt_at[1]].hex()} {data.hex()}")
            break
        offset += 8 + size

print("\n".join(lines))
