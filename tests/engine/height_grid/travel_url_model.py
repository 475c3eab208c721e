#!/usr/bin/env python3
"""The travel URL parser's grammar as a model, for the parser's table test.

Input, one row per line, tab-separated hex (UTF-8) fields; lists are comma-separated hex
items each after an 'x', '-' when empty. The first line gives the defaults:
  protocol host port map portal extension_a extension_b excluded prefixes
where each prefix item is "hex(text):count". Each following line is a row:
  has_base base_protocol base_host base_port base_map base_options base_portal text mode
Output, one line per row: protocol host port map options portal valid.
"""
import sys

KEY_CHARS = 104
COPY_CHARS = 1024


def unhex(field):
    return bytes.fromhex(field).decode("utf-8")


def unlist(field):
    return [] if field == "-" else [unhex(item[1:]) for item in field.split(",")]


def enhex(text):
    return text.encode("utf-8").hex()


def fold(text):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


def same_n(a, b, n):
    """Case-blind comparison of at most n characters, stopping at a common end."""
    return fold(a[:n]) == fold(b[:n])


def to_int(text):
    text = text.lstrip(" \t\n\r\f\v")
    sign, i = 1, 0
    if text[:1] in ("+", "-"):
        sign, i = (-1 if text[0] == "-" else 1), 1
    value = 0
    while i < len(text) and text[i].isdigit() and text[i].isascii():
        value = value * 10 + int(text[i])
        i += 1
    value = (sign * value) & 0xFFFFFFFF
    return value - (1 << 32) if value >= 1 << 31 else value


def get_option(url, key, default):
    for option in url["options"]:
        if same_n(option, key, len(key)):
            return option[len(key):]
    return default


def set_option(url, text):
    k = text.index("=") + 1 if "=" in text else len(text) + 1
    for i, option in enumerate(url["options"]):
        if same_n(option, text, k):
            url["options"][i] = text
            return
    url["options"].append(text)


def fresh(d, valid=1):
    return {"protocol": d["protocol"], "host": d["host"], "port": d["port"], "map": d["map"], "options": [],
            "portal": d["portal"], "valid": valid}


def parse(d, base, text, mode):
    url = fresh(d)
    s = text[:COPY_CHARS - 1]
    if mode == 2:
        for field in ("protocol", "host", "map", "portal", "port"):
            url[field] = base[field]
    if mode in (1, 2):
        excluded = [fold(e) for e in d["excluded"]]
        url["options"] += [o for o in base["options"] if fold(o) not in excluded]
    s = s.lstrip(" ")

    def is_default(protocol):
        return fold(protocol) == fold(d["protocol"])

    # Options and the portal: each '?' or '#' starts a segment.
    cut = min([i for i in (s.find("?"), s.find("#")) if i >= 0], default=-1)
    if cut >= 0:
        address, rest = s[:cut], s[cut:]
        while rest:
            separator, rest = rest[0], rest[1:]
            end = min([i for i in (rest.find("?"), rest.find("#")) if i >= 0], default=len(rest))
            segment, rest = rest[:end], rest[end:]
            if " " in segment:
                return fresh(d, 0)
            if separator == "?":
                set_option(url, segment)
            else:
                url["portal"] = segment
    else:
        address = s

    host_marker = map_marker = False
    cursor = address
    if len(address) >= 3 and address[1] == ":":
        url.update(protocol=d["protocol"], host="", map=address, portal=d["portal"])
        host_marker = map_marker = True
        cursor = None
    else:
        colon, dot = cursor.find(":"), cursor.find(".")
        if colon >= 2 and (dot < 0 or colon < dot):
            url["protocol"], cursor = cursor[:colon], cursor[colon + 1:]
        if cursor.startswith("/"):
            if cursor[1:2] != "/":
                return fresh(d, 0)
            cursor = cursor[2:]
            url["host"], host_marker = "", True
        dot = cursor.find(".")
        if dot > 0:
            after = cursor[dot + 1:]
            is_file = False
            for extension in (d["extension_a"], d["extension_b"]):
                n = len(extension)
                follower = after[n:n + 1]
                if same_n(after, extension, n) and len(after) >= n and not (follower.isascii() and follower.isalnum()):
                    is_file = True
                    break
            if not is_file:
                slash = cursor.find("/")
                host, cursor = (cursor[:slash], cursor[slash + 1:]) if slash >= 0 else (cursor, None)
                colon = host.find(":")
                if colon >= 0:
                    url["port"], host = to_int(host[colon + 1:]), host[:colon]
                url["host"] = host
                url["map"] = d["map"] if is_default(url["protocol"]) else ""
                host_marker = True

    if mode == 0 and base is not None and is_default(url["protocol"]):
        for option in base["options"]:
            if not any(same_n(option, p, n) for p, n in d["prefixes"]):
                continue
            key = option[:option.index("=")] if "=" in option else option
            if len(key) + 1 > KEY_CHARS:
                continue
            if get_option(url, key, "") == "":
                url["options"].append(option)

    if cursor:
        if is_default(url["protocol"]):
            map_marker = True
            slash = cursor.find("/")
            if slash >= 0:
                portal = cursor[slash + 1:]
                second = portal.find("/")
                if second >= 0:
                    if portal[second + 1:]:
                        return fresh(d, 0)
                    portal = portal[:second]
                url["portal"] = portal
                url["map"] = cursor[:slash]
            else:
                url["map"] = cursor
        else:
            url["map"] = cursor

    if any(" " in url[f] for f in ("protocol", "host", "portal")):
        return fresh(d, 0)
    if not host_marker and not map_marker and not url["options"]:
        return fresh(d, 0)
    return url


def main():
    lines = sys.stdin.read().split("\n")
    f = lines[0].split("\t")
    d = {"protocol": unhex(f[0]), "host": unhex(f[1]), "port": int(f[2]), "map": unhex(f[3]), "portal": unhex(f[4]),
         "extension_a": unhex(f[5]), "extension_b": unhex(f[6]), "excluded": unlist(f[7]),
         "prefixes": [(unhex(p.split(":")[0]), int(p.split(":")[1])) for p in f[8].split(",")]}
    for line in lines[1:]:
        if not line:
            continue
        r = line.split("\t")
        base = None
        if r[0] == "1":
            base = {"protocol": unhex(r[1]), "host": unhex(r[2]), "port": int(r[3]), "map": unhex(r[4]),
                    "options": unlist(r[5]), "portal": unhex(r[6])}
        url = parse(d, base, unhex(r[7]), int(r[8]))
        print("\t".join([enhex(url["protocol"]), enhex(url["host"]), str(url["port"]), enhex(url["map"]),
                         ",".join("x" + enhex(o) for o in url["options"]) or "-", enhex(url["portal"]),
                         str(url["valid"])]))


if __name__ == "__main__":
    main()
