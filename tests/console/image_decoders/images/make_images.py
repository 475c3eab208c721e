#!/usr/bin/python3
"""Makes the image-file fixtures of the decoder tests and, beside each, NAME.rgba:
Pillow's decode (for RLE4, ImageMagick's) of that file as width x height RGBA bytes (the reference the tests
compare with). Files come from Pillow, ImageMagick's convert and netpbm, or are laid
out here byte by byte where no tool writes the variant (RLE4, top-down rows, the four
TGA orders, cube maps). Run from this folder; needs python3-pil, imagemagick, netpbm."""
import io
import os
import random
import struct
import subprocess

from PIL import Image

random.seed(74)
W, H = 13, 7


def picture(colours):
    """A W x H RGB picture over `colours`, with runs for the run-length encoders."""
    im = Image.new('RGB', (W, H))
    for y in range(H):
        x = 0
        while x < W:
            c = random.choice(colours)
            for _ in range(random.choice([1, 1, 2, 3, 5])):
                if x < W:
                    im.putpixel((x, y), c)
                    x += 1
    return im


def rand_colour():
    return tuple(random.randrange(256) for _ in range(3))


def save_reference(name):
    im = Image.open(name)
    im.load()
    rgba = im.convert('RGBA').tobytes()
    if name == 'rle4.bmp':
        # Pillow 9 loses the rows after an absolute run of odd length: ImageMagick's decode.
        rgba = subprocess.run(['convert', name, '-depth', '8', 'rgba:-'], capture_output=True).stdout
    with open(name + '.rgba', 'wb') as f:
        f.write(struct.pack('<II', *im.size) + rgba)


def bmp(name, info, colour_table, rows, file_header=True):
    body = info + colour_table + rows
    data = (b'BM' + struct.pack('<IHHI', 14 + len(body), 0, 0, 14 + len(info) + len(colour_table)) + body
            if file_header else body)
    with open(name, 'wb') as f:
        f.write(data)


def info_header(width, height, bits, compression, colours_used=0, masks=None):
    size = 108 if masks else 40
    h = struct.pack('<IiiHHIIiiII', size, width, height, 1, bits, compression, 0, 2835, 2835, colours_used, 0)
    if masks:
        h += struct.pack('<IIII', *masks) + b'\0' * (108 - 56)
    return h


def padded(row):
    return row + b'\0' * (-len(row) % 4)


def convert(*args):
    subprocess.run(['convert', *args], check=True)


def main():
    palette16 = [rand_colour() for _ in range(16)]
    pal_im = picture(palette16)

    # Pillow: 1-bit 33 wide, 8-bit palette, 24-bit; ImageMagick: RLE8, 16-bit, 32-bit.
    one = Image.new('1', (33, 5))
    for y in range(5):
        for x in range(33):
            one.putpixel((x, y), random.randrange(2))
    one.save('bmp1.bmp')
    pal_im.quantize(16).save('bmp8.bmp')
    pal_im.save('bmp24.bmp')
    convert('bmp8.bmp', '-compress', 'RLE', 'bmp3:rle8.bmp')
    rgba = picture([rand_colour() for _ in range(6)]).convert('RGBA')
    for i in range(W):
        rgba.putpixel((i, i % H), rgba.getpixel((i, i % H))[:3] + (random.randrange(256),))
    rgba.save('bmp32.bmp')

    # 4-bit with two colours used, the rows of a 9 x 3 picture.
    p = [random.randrange(2) for _ in range(27)]
    table = bytes([10, 20, 30, 0, 200, 150, 100, 0])
    rows = b''.join(padded(bytes((p[9 * y + 2 * i] << 4 | (p[9 * y + 2 * i + 1] if 2 * i + 1 < 9 else 0))
                                 for i in range(5))) for y in range(3))
    bmp('bmp4.bmp', info_header(9, 3, 4, 0, 2), table, rows)

    # RLE4: encoded runs, an absolute run, a delta and an early end of line.
    pal4 = bytes(b for c in palette16 for b in (c[2], c[1], c[0], 0))
    codes = bytes([
        4, 0x12, 3, 0x34, 0, 0,                       # row 0 (bottom): 1 2 1 2 3 4 3
        0, 5, 0x56, 0x78, 0x90, 0, 0, 0,              # row 1: absolute 5 6 7 8 9
        2, 0xAB, 0, 2, 3, 0, 2, 0xCD, 0, 0,           # row 2: A B, delta (3, 0), C D
        7, 0xEF, 0, 1])                               # row 3: E F E F E F E; end of bitmap
    bmp('rle4.bmp', info_header(7, 5, 4, 2), pal4, codes)

    # Top-down 32-bit (kept in place) and top-down 24-bit (expanded) from the 24-bit picture.
    pix = pal_im.tobytes()
    rows32 = b''.join(bytes((pix[3 * (y * W + x) + 2], pix[3 * (y * W + x) + 1], pix[3 * (y * W + x)], 0x5A))
                      for y in range(H) for x in range(W))
    bmp('topdown32.bmp', info_header(W, -H, 32, 0), b'', rows32)
    rows24 = b''.join(padded(b''.join(bytes((pix[3 * (y * W + x) + 2], pix[3 * (y * W + x) + 1],
                                             pix[3 * (y * W + x)])) for x in range(W))) for y in range(H))
    bmp('topdown24.bmp', info_header(W, -H, 24, 0), b'', rows24)

    # Plain 16-bit 1:5:5:5 with the top bit set in some pixels.
    rows555 = b''.join(padded(b''.join(struct.pack('<H', (x & 1) << 15 | (pix[3 * (y * W + x)] >> 3) << 10 |
                                                   (pix[3 * (y * W + x) + 1] >> 3) << 5 | pix[3 * (y * W + x) + 2] >> 3)
                                       for x in range(W))) for y in reversed(range(H)))
    bmp('bmp16.bmp', info_header(W, H, 16, 0), b'', rows555)

    # Bit fields: 16-bit 5:6:5 and 32-bit with alpha, with a 108-byte header.
    rows565 = b''.join(padded(b''.join(struct.pack('<H', (pix[3 * (y * W + x)] >> 3) << 11 |
                                                   (pix[3 * (y * W + x) + 1] >> 2) << 5 | pix[3 * (y * W + x) + 2] >> 3)
                                       for x in range(W))) for y in reversed(range(H)))
    bmp('fields565.bmp', info_header(W, H, 16, 3, masks=(0xF800, 0x7E0, 0x1F, 0)), b'', rows565)
    rows8888 = b''.join(bytes((pix[3 * (y * W + x) + 2], pix[3 * (y * W + x) + 1], pix[3 * (y * W + x)], 17 * x))
                        for y in reversed(range(H)) for x in range(W))
    bmp('fields8888.bmp', info_header(W, H, 32, 3, masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000)), b'', rows8888)

    # The bare bitmap: the 24-bit file without its file header.
    with open('bmp24.bmp', 'rb') as f:
        with open('bare24.dib', 'wb') as g:
            g.write(f.read()[14:])

    # TGA: Pillow's uncompressed and run-length files, then the four orders laid out here.
    pal_im.convert('RGBA').save('rgba32.tga')
    pal_im.save('rle24.tga', compression='tga_rle')
    pal_im.convert('L').save('grey.tga')
    pal_im.quantize(16).save('mapped.tga', compression='tga_rle')
    src = pal_im.convert('RGBA')
    px = src.tobytes()
    for name, descriptor, rle in [('order_bl.tga', 0x00, False), ('order_tl.tga', 0x20, False),
                                  ('order_br.tga', 0x10, True), ('order_tr.tga', 0x30, True)]:
        rows = list(range(H)) if descriptor & 0x20 else list(reversed(range(H)))
        data = b''
        for y in rows:
            xs = list(reversed(range(W))) if descriptor & 0x10 else list(range(W))
            pixels = [bytes((px[4 * (y * W + x) + 2], px[4 * (y * W + x) + 1], px[4 * (y * W + x)],
                             px[4 * (y * W + x) + 3])) for x in xs]
            if not rle:
                data += b''.join(pixels)
                continue
            i = 0
            while i < W:
                n = 1
                while i + n < W and n < 128 and pixels[i + n] == pixels[i]:
                    n += 1
                if n > 1:
                    data += bytes([0x80 | (n - 1)]) + pixels[i]
                else:
                    data += bytes([0]) + pixels[i]
                i += n
        header = struct.pack('<BBBHHBHHHHBB', 0, 0, 10 if rle else 2, 0, 0, 0, 0, 0, W, H, 32, descriptor | 8)
        with open(name, 'wb') as f:
            f.write(header + data)

    # PPM: netpbm's plain text with a comment line, and the binary form.
    pal_im.save('raw.ppm')
    text = subprocess.run(['pnmtoplainpnm', 'raw.ppm'], check=True, capture_output=True).stdout
    lines = text.split(b'\n')
    with open('plain.ppm', 'wb') as f:
        f.write(b'\n'.join(lines[:2] + [b'# a comment between the height and the maximum'] + lines[2:]))

    # DDS: ImageMagick's block-compressed files with mip levels, and a DXT1 cube map.
    for kind, levels in (('dxt1', 5), ('dxt5', 3)):
        convert('-size', '16x16', 'plasma:', '-alpha', 'set', '-channel', 'A', '-fx', 'i/w', '+channel', '-define', 'dds:compression=' + kind, '-define',
                'dds:mipmaps=%d' % (levels - 1), kind + '.dds')
    with open('dxt1.dds', 'rb') as f:
        d = bytearray(f.read())
    struct.pack_into('<I', d, 112, 0xFE00)
    level_bytes = len(d) - 128
    with open('cube.dds', 'wb') as f:
        f.write(bytes(d) + bytes(random.randrange(256) for _ in range(5 * level_bytes)))

    for name in sorted(os.listdir('.')):
        if name.endswith(('.bmp', '.tga', '.ppm')):
            save_reference(name)


main()
