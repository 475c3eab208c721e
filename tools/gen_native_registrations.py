#!/usr/bin/env python3
"""Writes guest/engine/initialisers/native_registrations_generated.cpp: the script-native
registration initialisers, one dispatch entry per initialiser, from the tables below.

Inline form: each row gives its first initialiser, its first handler variable, the
count and the native numbers in order (a..b every number from a to b, descending when
a > b; "none" registers nothing). Each initialiser is 0x60 bytes long, except 0x1a5f90
and 0x1a5fe0 (0x50) and the fill-only ones (0x30); the k-th uses handler variable
first + 4*k.

Calling form: rows of consecutive initialisers 0x20 bytes apart, with handler variable
first + 4*k and result byte first + k ("-1 (n times)" repeats -1); then single rows.

Run: tools/gen_native_registrations.py > guest/engine/initialisers/native_registrations_generated.cpp
"""
import re
import sys

INLINE = '''
| 0x1a5f90 | 0x296c90 | 20 | 0..2, 18, 26, 16, 53, 45, 54, 11, 41, 22, 8, 5, 10, 6, 7, 9, 13, 15 |
| 0x1a66f0 | 0x296ce0 | 20 | 20, 23, 25, 27, 28, 56, 50, 51, 29..31, 52, 32, 33, 36..40, 42 |
| 0x1a6e70 | 0x296d30 | 20 | 44, 46, 19, 58..60, 82, 61..63, 83, 64..66, 84, 67..69, 85, 71 |
| 0x1a75f0 | 0x296d80 | 20 | 86, 72, 87, 73..76, 129, 242, 243, 130..139 |
| 0x1a7d70 | 0x296dd0 | 20 | 140, 141, 196, 143..159 |
| 0x1a84f0 | 0x296e20 | 20 | 160..167, 249..251, 169..177 |
| 0x1a8c70 | 0x296e70 | 20 | 178..181, 210, 182..190, 198, 199, 191..194 |
| 0x1a93f0 | 0x296ec0 | 20 | 195, 197, 244..248, 34, 35, 90, 77..79, 88, 80, 81, 57, 89, 211, 212 |
| 0x1a9b70 | 0x296f10 | 20 | 213, 296, 214..216, 275, 276, 217..221, 297, 222..227, 252 |
| 0x1aa2f0 | 0x296f60 | 20 | 320, 300, 142, 203, 287..291, 316..319, 229, 230, 328, 329, 321, 325, 324 |
| 0x1aaa70 | 0x296fb0 | 20 | 323, 322, 14, 112, 168, 115, 116, 120..128, 234..237 |
| 0x1ab1f0 | 0x297000 | 20 | 254, 255, 114, 119, 231, 232, none, 96..108 |
| 0x1ab940 | 0x297050 | 20 | 109..111, 17, 238, 258, 113, 117, 118, none, none, 536, none, 543, none, none, none, 281, 284, 303 |
| 0x1abfa0 | 0x2970a0 | 1 | 47 |
'''

CALLING = '''
| 0x1ac1d0 | 1 | 0x297170 | 0x385118 | -1 |
| 0x1ac260 | 1 | 0x297a50 | 0x3956ac | 292 |
| 0x1ac2a0 | 20 | 0x297b14 | 0x4483b8 | 464..466, 342..344, 467, 471, 468..470, 480, 488, 481..487 |
| 0x1ac520 | 4 | 0x297b64 | 0x4483d4 | -1, -1, 241, 346 |
| 0x1ac5a0 | 21 | 0x297b74 | 0x448744 | 552..549, 330, 312..309, 307..304, -1, -1, -1, -1, 547, 545, 539, 532 |
| 0x1ac840 | 21 | 0x297bc8 | 0x448759 | 512, 566, 564, 562, 560, 208, -1, 207, -1, -1, 264, 280, 209, 201, 279, 278, 268, 548, 277, 202, 205 |
| 0x1acae0 | 21 | 0x297c1c | 0x44876e | 204, 337..334, 327, 331, 301, 355..351, 347, 345, 462, 463, -1, 228, 274, 537 |
| 0x1acd80 | 21 | 0x297c70 | 0x448783 | 313, 513, 538, 570, 273, 263, 568, 261, 293, 282, 272..270, 294, 260, 259, 253, 257, 269, 265, 356 |
| 0x1ad020 | 21 | 0x297cc4 | 0x448798 | 340..338, 478, 477, 286, 285, 295, 326, 298, 333, 332, 299, 267, 266, 283, 262, 256, 233, -1, 206 |
| 0x1ad2c0 | 21 | 0x297d18 | 0x4487ad | 4047..4045, 4049, 4048, 4042, 4041, -1, -1, -1, -1, -1, -1, 554, 553, 348, 535, 489, 496..494 |
| 0x1ad560 | 21 | 0x297d6c | 0x4487c2 | 493..490, 519, -1, 582..580, -1, 479, 534, 531..529, 540, 527, 524, 526, 520, 521 |
| 0x1ad800 | 21 | 0x297dc0 | 0x4487d7 | 523, 522, 525, 517, 518, 533, 514, 542, 541, 510, 508, 506, 504, 502, 500, 350, 341, -1, -1, -1, -1 |
| 0x1adaa0 | 21 | 0x297e14 | 0x4487ec | -1, -1, 546, 544, -1, 4055..4050, 4043, 4040, 457..461, 498, 499, 497 |
| 0x1add40 | 20 | 0x297e68 | 0x448801 | -1 (16 times), 349, 315, 314, 308 |
| 0x1adfc0 | 7 | 0x297eb8 | 0x448820 | 709..705, 240, 239 |
| 0x1ae0a0 | 11 | 0x297ee0 | 0x448bc4 | 528, 501, 503, 505, 507, 511, 509, 561, 563, 567, 565 |
| 0x1ae200 | 1 | 0x297f1c | 0x448c2c | -1 |
| 0x1ae220 | 1 | 0x297f20 | 0x448c78 | 4044 |
| 0x1ae240 | 5 | 0x297f24 | 0x448f88 | 384, 385, 302, 569, 571 |
| 0x1ae2e0 | 7 | 0x297f3c | 0x448f94 | 472, 475, 473, 474, 476, 515, 516 |
'''

CALLING_SINGLE = '''
| 0x1ae4e0 | 641 | 0x29ae54 | 0x449a81 |
| 0x1ae500 | 643 | 0x29ae58 | 0x449a80 |
| 0x1ae520 | 671 | 0x29ae60 | 0x449a92 |
| 0x1ae540 | 673 | 0x29ae64 | 0x449a93 |
| 0x1ae560 | 675 | 0x29ae68 | 0x449a95 |
| 0x1ae580 | 677 | 0x29ae6c | 0x449a91 |
| 0x1ae5a0 | 679 | 0x29ae70 | 0x449a94 |
| 0x1ae5c0 | 665 | 0x29ae74 | 0x449a90 |
| 0x1ae5e0 | 642 | 0x29af70 | 0x449ace |
| 0x1ae600 | 640 | 0x29af74 | 0x449ac8 |
| 0x1ae620 | 638 | 0x29af78 | 0x449ac9 |
| 0x1ae640 | 634 | 0x29af7c | 0x449ad7 |
| 0x1ae660 | 632 | 0x29af80 | 0x449aac |
| 0x1ae680 | 630 | 0x29af84 | 0x449ad6 |
| 0x1ae6a0 | 601 | 0x29af88 | 0x449ae7 |
| 0x1ae6c0 | 600 | 0x29af8c | 0x449ae6 |
| 0x1ae6e0 | -1 | 0x29af90 | 0x449ad4 |
| 0x1ae700 | -1 | 0x29af94 | 0x449abc |
| 0x1ae720 | 678 | 0x29af98 | 0x449ae4 |
| 0x1ae740 | 676 | 0x29af9c | 0x449af0 |
| 0x1ae760 | 674 | 0x29afa0 | 0x449aad |
| 0x1ae780 | 672 | 0x29afa4 | 0x449ae9 |
| 0x1ae7a0 | 670 | 0x29afa8 | 0x449acf |
| 0x1ae7c0 | 667 | 0x29afac | 0x449ab4 |
| 0x1ae7e0 | 664 | 0x29afb0 | 0x449ad9 |
| 0x1ae800 | 663 | 0x29afb4 | 0x449ae8 |
| 0x1ae820 | 662 | 0x29afb8 | 0x449aca |
| 0x1ae840 | 661 | 0x29afbc | 0x449ae5 |
| 0x1ae860 | 660 | 0x29afc0 | 0x449acc |
| 0x1ae880 | 654 | 0x29afc4 | 0x449abe |
| 0x1ae8a0 | 653 | 0x29afc8 | 0x449aae |
| 0x1ae8c0 | 652 | 0x29afcc | 0x449ad5 |
| 0x1ae8e0 | 651 | 0x29afd0 | 0x449acd |
| 0x1ae900 | 650 | 0x29afd4 | 0x449aa4 |
| 0x1ae920 | -1 | 0x29afd8 | 0x449acb |
| 0x1ae940 | 631 | 0x29afe8 | 0x449abd |
| 0x1ae960 | 633 | 0x29afec | 0x449ad8 |
| 0x1ae980 | 635 | 0x29aff0 | 0x449aea |
| 0x1ae9a0 | 639 | 0x29aff4 | 0x449aaf |
| 0x1ae9c0 | 704 | 0x29aff8 | 0x449afc |
| 0x1ae9e0 | 703 | 0x29affc | 0x449b04 |
| 0x1aea00 | 702 | 0x29b000 | 0x449afd |
'''

def numbers(text):
    out = []
    for item in (s.strip() for s in text.split(',')):
        m = re.fullmatch(r'(-?\d+)\.\.(-?\d+)', item)
        times = re.fullmatch(r'(-?\d+) \((\d+) times\)', item)
        if m:
            a, b = int(m.group(1)), int(m.group(2))
            out += list(range(a, b + 1)) if a <= b else list(range(a, b - 1, -1))
        elif times:
            out += [int(times.group(1))] * int(times.group(2))
        elif item == 'none':
            out.append(None)
        else:
            out.append(int(item))
    return out


def cells(line):
    return [c.strip() for c in line.strip().strip('|').split('|')]


def inline_rows():
    rows = []
    for line in INLINE.strip().splitlines():
        first, handler, count, nums = cells(line)
        address, handler = int(first, 16), int(handler, 16)
        nums = numbers(nums)
        assert len(nums) == int(count), line
        for n in nums:
            rows.append((address, -1 if n is None else n, handler, n is None))
            address += 0x30 if n is None else 0x50 if address in (0x1a5f90, 0x1a5fe0) else 0x60
            handler += 4
    return rows


def calling_rows():
    rows = []
    for line in CALLING.strip().splitlines():
        first, count, handler, result, nums = cells(line)
        nums = numbers(nums)
        assert len(nums) == int(count), line
        for k, n in enumerate(nums):
            rows.append((int(first, 16) + 0x20 * k, n, int(handler, 16) + 4 * k, int(result, 16) + k))
    for line in CALLING_SINGLE.strip().splitlines():
        address, n, handler, result = cells(line)
        rows.append((int(address, 16), int(n), int(handler, 16), int(result, 16)))
    return rows


def main():
    inline, calling = inline_rows(), calling_rows()
    w = sys.stdout.write
    w('// Generated by tools/gen_native_registrations.py from its tables; do not edit.\n')
    w('// The script-native registration initialisers: one row and one entry each.\n')
    w('#include "guest/engine/initialisers/native_registrations.h"\n\n')
    w('namespace guest {\n')
    w(f'const InlineRegistration kInlineRegistrations[{len(inline)}] = {{\n')
    for a, n, h, fill in inline:
        w(f'    {{0x{a:x}, {n}, 0x{h:x}}},\n')
    w('};\n')
    w(f'const CallingRegistration kCallingRegistrations[{len(calling)}] = {{\n')
    for a, n, h, r in calling:
        w(f'    {{0x{a:x}, {n}, 0x{h:x}, 0x{r:x}}},\n')
    w('};\n}  // namespace guest\n\n')
    for i, (a, n, h, fill) in enumerate(inline):
        body = 'RegisterInline' if a != 0x1a5f90 else 'RegisterInlineAlwaysFilling'
        w(f'GUEST_FUNCTION(0x{a:x}, native_registration_initializer_{a:x}) {{ {body}(ctx, kInlineRegistrations[{i}]); }}\n')
    for i, (a, n, h, r) in enumerate(calling):
        w(f'GUEST_FUNCTION(0x{a:x}, static_native_registration_{a:x}) {{ RegisterByCall(ctx, kCallingRegistrations[{i}]); }}\n')


main()
