#!/usr/bin/env python3
"""Checks that no file of the host program includes a header of a higher layer, and that
no unit of the translated game reaches up its strata.

The layers are the numbered list of docs/layers.md, low to high; each line names one
layer's folders in backticks. A file may include headers of its own layer and of lower
ones. An include of a project folder that is in no layer fails too, so that a new
folder is placed in the list before it is used.

The translated game (guest/) is in three strata, low to high: console/ (the console's
libraries linked into the game), engine/ and game/. A unit or header names routines
(in a GUEST_EXTERN, a call form or any other use of the routine's name) and includes
headers of its own stratum and of lower ones only, but for the calls up in
ALLOWED_CALLS_UP below, which the game's own structure makes; an entry that no unit
needs any more fails too, so that the table stays exact.

Usage: check_layers.py [source root] [--layers FILE]
(root: default the folder above this script; layers: default <root>/docs/layers.md).
Prints each include or routine that reaches up and exits 1 if there is any.
"""
import argparse
import pathlib
import re
import sys

LAYER_LINE = re.compile(r"^\d+\.\s")
FOLDER = re.compile(r"`([A-Za-z0-9_]+)/`")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp", ".inc"}

STRATA = ("console", "engine", "game")

_WHY_GUEST_VECTOR_CTOR_ITERATOR = ("the compiler's vector-constructor helper, which the linker placed "
                                   "among the engine's default methods")
_WHY_MEM_OPERATOR = ("the engine's own operator new and delete, which the linked libraries call")
_WHY_LOADING_SCREEN = ("the initialiser table builds the global loading screen and queues its "
                       "exit-time routine")
# (unit below guest/, routine of a higher stratum it names, why)
ALLOWED_CALLS_UP = (
    ("console/audio_decoder/decoder_object.cpp", "mem_operator_delete", _WHY_MEM_OPERATOR),
    ("console/audio_decoder/decoder_object.cpp", "mem_operator_new", _WHY_MEM_OPERATOR),
    ("console/image_decoders/bmp_decoder.cpp", "mem_operator_new", _WHY_MEM_OPERATOR),
    ("console/image_decoders/dds_decoder.cpp", "mem_operator_new", _WHY_MEM_OPERATOR),
    ("console/image_decoders/image_record.cpp", "mem_operator_delete", _WHY_MEM_OPERATOR),
    ("console/image_decoders/image_record.h", "mem_operator_delete", _WHY_MEM_OPERATOR),
    ("console/image_decoders/image_record.h", "mem_operator_new", _WHY_MEM_OPERATOR),
    ("console/image_decoders/jpeg/jpeg_loader.cpp", "mem_operator_new", _WHY_MEM_OPERATOR),
    ("console/image_decoders/png/png_loader.cpp", "mem_operator_delete", _WHY_MEM_OPERATOR),
    ("console/image_decoders/png/png_loader.cpp", "mem_operator_new", _WHY_MEM_OPERATOR),
    ("console/image_decoders/ppm_decoder.cpp", "mem_operator_new", _WHY_MEM_OPERATOR),
    ("console/image_decoders/tga_decoder.cpp", "mem_operator_new", _WHY_MEM_OPERATOR),
    ("console/peripheral_stack/usb_startup.cpp", "guest_vector_ctor_iterator", _WHY_GUEST_VECTOR_CTOR_ITERATOR),
    ("console/pixel_conversion/box_filter.cpp", "mem_operator_delete", _WHY_MEM_OPERATOR),
    ("console/pixel_conversion/codec_factory.cpp", "mem_operator_delete", _WHY_MEM_OPERATOR),
    ("console/pixel_conversion/codec_factory.cpp", "mem_operator_new", _WHY_MEM_OPERATOR),
    ("console/pixel_conversion/codec_record.h", "guest_vector_ctor_iterator", _WHY_GUEST_VECTOR_CTOR_ITERATOR),
    ("console/pixel_conversion/codec_record.h", "mem_operator_delete", _WHY_MEM_OPERATOR),
    ("console/pixel_conversion/codec_record.h", "mem_operator_new", _WHY_MEM_OPERATOR),
    ("console/pixel_conversion/conversion_driver.cpp", "mem_operator_delete", _WHY_MEM_OPERATOR),
    ("console/pixel_conversion/format_codec.cpp", "guest_vector_ctor_iterator", _WHY_GUEST_VECTOR_CTOR_ITERATOR),
    ("console/pixel_conversion/format_codec.cpp", "mem_operator_delete", _WHY_MEM_OPERATOR),
    ("console/pixel_conversion/linear_filter.cpp", "mem_operator_delete", _WHY_MEM_OPERATOR),
    ("console/pixel_conversion/linear_filter.cpp", "mem_operator_new", _WHY_MEM_OPERATOR),
    ("console/pixel_conversion/triangle_filter.cpp", "mem_operator_delete", _WHY_MEM_OPERATOR),
    ("console/pixel_conversion/triangle_filter.cpp", "mem_operator_new", _WHY_MEM_OPERATOR),
    ("console/pixel_conversion/triangle_weights.cpp", "mem_operator_new", _WHY_MEM_OPERATOR),
    ("console/pixel_conversion/yuv_codec.cpp", "mem_operator_delete", _WHY_MEM_OPERATOR),
    ("console/system_library/process_start.cpp", "guest_main",
     "the runtime's start calls the game's main function"),
    ("console/vector_maths/vector_matrix_math.cpp", "vector3_cross_out",
     "the three-float cross product the helper library calls is one out-of-line copy that lies among "
     "the render device's tangent-space code"),
    ("engine/actor_movement/surface_movement.cpp", "thiscall_return_this",
     "the do-nothing element constructor that array code of many files passes by address lies in the "
     "ribbon actor's file; the movement code calls that shared stub too"),
    ("engine/engine_object/engine_commands.cpp", "game_relaunch_for_travel",
     "the engine's travel command hands over to the start-up module's relaunch of the game image; the "
     "relaunch drives the loading and fade screens, so moving it into the engine would make three "
     "calls up of these two"),
    ("engine/engine_object/saved_states.cpp", "game_relaunch_with_message",
     "a failed saved state relaunches the game with a message on the loading screen (as the travel "
     "relaunch)"),
    ("engine/initialisers/global_objects.cpp", "loading_screen_construct", _WHY_LOADING_SCREEN),
    ("engine/initialisers/global_objects.cpp", "loading_screen_destruct", _WHY_LOADING_SCREEN),
)

ROUTINE = re.compile(r"^\s*GUEST_(?:FUNCTION|ENTRY|TRY_FUNCTION|UNTRANSLATED_ENTRY|REPLACED|"
                     r"RETHROW_FUNCLET|UNWIND_FUNCLET)\(\s*(0x[0-9a-fA-F]+)\s*,\s*(\w+)", re.M)
EXTERN = re.compile(r"GUEST_EXTERN\(\s*(0x[0-9a-fA-F]+)\s*,\s*(\w+)")
NAME = re.compile(r"\b[A-Za-z_]\w*\b")
COMMENT_OR_TEXT = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)


def read_layers(path):
    """Folder name -> rank, from the numbered lines of the layers page."""
    ranks = {}
    rank = 0
    for line in path.read_text(encoding="utf-8").splitlines():
        if not LAYER_LINE.match(line):
            continue
        # Only the folders named before the line's description belong to the layer.
        head = line.split(":", 1)[0]
        folders = FOLDER.findall(head)
        if not folders:
            continue
        for folder in folders:
            if folder in ranks:
                raise SystemExit(f"{path}: {folder}/ is named in two layers")
            ranks[folder] = rank
        rank += 1
    if not ranks:
        raise SystemExit(f"{path}: no numbered list of layers")
    return ranks


def project_folders(root):
    return {p.name for p in root.iterdir() if p.is_dir() and not p.name.startswith(".")}


def violations(root, ranks):
    known = project_folders(root)
    found = []
    for folder, rank in sorted(ranks.items(), key=lambda item: (item[1], item[0])):
        base = root / folder
        if not base.is_dir():
            found.append(f"{folder}/: named in the layers but not in the tree")
            continue
        for path in sorted(base.rglob("*")):
            if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for number, line in enumerate(text.splitlines(), 1):
                m = INCLUDE.match(line)
                if not m or "/" not in m.group(1):
                    continue  # a header beside the file
                target = m.group(1).split("/", 1)[0]
                where = f"{path.relative_to(root)}:{number}"
                if target in ranks:
                    if ranks[target] > rank:
                        found.append(f"{where}: {folder}/ includes {m.group(1)}, a higher layer")
                elif target in known:
                    found.append(f"{where}: {folder}/ includes {m.group(1)}, whose folder is in no layer")
    return found


def guest_files(guest):
    return [p for p in sorted(guest.rglob("*")) if p.suffix in SOURCE_SUFFIXES and p.is_file()]


def stratum_violations(root, allowed=ALLOWED_CALLS_UP):
    """The translated game's includes and routine names that reach a higher stratum."""
    guest = root / "guest"
    files = guest_files(guest) if guest.is_dir() else []
    if not files:
        return []  # a tree without translated code
    rank = {name: i for i, name in enumerate(STRATA)}
    found = []
    texts = {}
    for path in files:
        unit = path.relative_to(guest).as_posix()
        stratum = unit.split("/", 1)[0]
        if stratum not in rank or "/" not in unit:
            found.append(f"guest/{unit}: in no stratum ({', '.join(s + '/' for s in STRATA)})")
            continue
        texts[unit] = path.read_text(encoding="utf-8", errors="replace")
    # every routine's stratum, by name and by address
    by_name, by_address = {}, {}
    for unit, text in texts.items():
        for m in ROUTINE.finditer(text):
            stratum = rank[unit.split("/", 1)[0]]
            by_name[m.group(2)] = stratum
            by_address[int(m.group(1), 16)] = (stratum, m.group(2))
    allowed_pairs = {(unit, routine) for unit, routine, _ in allowed}
    used = set()
    for unit, text in sorted(texts.items()):
        own = rank[unit.split("/", 1)[0]]
        lines = text.splitlines()
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if m and m.group(1).startswith("guest/"):
                target = m.group(1).split("/")[1]
                if target in rank and rank[target] > own:
                    found.append(f"guest/{unit}:{number}: {STRATA[own]}/ includes {m.group(1)}, "
                                 f"a higher stratum")
        reported = set()

        def reach(name, stratum, number):
            if stratum <= own or name in reported:
                return
            reported.add(name)
            if (unit, name) in allowed_pairs:
                used.add((unit, name))
                return
            found.append(f"guest/{unit}:{number}: {STRATA[own]}/ names {name}, "
                         f"a routine of {STRATA[stratum]}/")

        # the code without its comments and texts, line numbers kept
        code = COMMENT_OR_TEXT.sub(lambda m: "\n" * m.group(0).count("\n"), text)
        for number, line in enumerate(code.splitlines(), 1):
            for m in EXTERN.finditer(line):
                target = by_address.get(int(m.group(1), 16))
                if target:
                    reach(target[1], target[0], number)
            for m in NAME.finditer(line):
                if m.group(0) in by_name:
                    reach(m.group(0), by_name[m.group(0)], number)
    for unit, routine, _ in allowed:
        if (unit, routine) not in used:
            found.append(f"guest/{unit}: allowed to name {routine}, which it no longer names "
                         f"(remove it from ALLOWED_CALLS_UP)")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", nargs="?", default=pathlib.Path(__file__).resolve().parent.parent)
    parser.add_argument("--layers")
    args = parser.parse_args()
    root = pathlib.Path(args.root)
    layers = pathlib.Path(args.layers) if args.layers else root / "docs" / "layers.md"
    ranks = read_layers(layers)
    found = violations(root, ranks)
    found_strata = stratum_violations(root)
    for line in found + found_strata:
        print(line)
    if found:
        print(f"{len(found)} break(s) of the layer order in {layers}")
    if found_strata:
        print(f"{len(found_strata)} break(s) of the strata of guest/")
    if found or found_strata:
        return 1
    print(f"no include reaches a higher layer ({len(ranks)} folders) and no unit of guest/ "
          f"a higher stratum ({len(ALLOWED_CALLS_UP)} calls up allowed)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
