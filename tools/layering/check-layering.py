#!/usr/bin/env python3
"""Checks the include directions between the libraries of the tree.

Usage: check-layering.py [ROOT]   (ROOT defaults to the repository root)

Every quoted include of a .h/.cpp file below ROOT names its header from the
root ("ZubUtils/string/String.h"). A unit is a library folder (for platform/,
one stand-in folder). Production units may include themselves and the units
listed for them below, nothing else of ours. No production file includes a
stand-in's test driver (platform/browser/testing/) or another unit's
internal/ folder, and other units include the browser stand-in only
through its framework headers (browser_framework.h, browser_framework_fwd.h).
Inside MorviaRudp the folders include each other only downwards, as
RUDP_ALLOWED lists (one listed exception); inside ZubUtils, folders include
only folders of lower layers (ZUBUTILS_LAYERS, one listed exception).
Tests, benchmarks and the drivers may include anything.
Exit status 1 and one line per offending include when anything is wrong.
"""

import os
import posixpath
import re
import sys

# Allowed include directions: unit -> units it may include (besides itself).
# Every unit may also include the lock-annotation leaf (LEAF), which
# includes nothing of ours.
LEAF = "annotations"
ALLOWED = {
    "MorviaOverlay": {"ZubUtils", "MorviaCommon", "MorviaProtocols", "MorviaRudp", "common",
                      "platform/browser", "platform/dnssd"},
    "MorviaCommon": {"ZubUtils", "MorviaProtocols", "MorviaRudp"},
    "ZubUtils": {"MorviaProtocols", "MorviaRudp", "platform/dnssd"},
    "MorviaProtocols": set(),
    "MorviaRudp": set(),
    "common": set(),
    "platform/browser": set(),
    "platform/dnssd": set(),
    "tools": {"MorviaProtocols"},
    LEAF: set(),
}
for _unit, _allowed in ALLOWED.items():
    if _unit != LEAF:
        _allowed.add(LEAF)

# Inside MorviaRudp: folder -> folders it may include (besides itself). The
# support folders and the vocabulary (types) sit below the sockets, those
# below the reliability layer, that below the peer; tcp beside the
# reliability layer.
RUDP_SUPPORT = {"hooks", "threading", "bitstream", "hashes", "identifiers", "containers", "strings"}
RUDP_ALLOWED = {
    "hooks": set(),
    "threading": set(),
    "bitstream": {"hooks"},
    "hashes": {"hooks"},
    "identifiers": {"bitstream", "hashes", "hooks"},
    "containers": {"bitstream", "hooks", "threading"},
    "strings": {"bitstream", "containers", "hooks", "threading"},
    "types": RUDP_SUPPORT,
    "sockets": RUDP_SUPPORT | {"types"},
    "reliability": RUDP_SUPPORT | {"types", "sockets"},
    "tcp": RUDP_SUPPORT | {"types", "sockets"},
    "peer": RUDP_SUPPORT | {"types", "sockets", "reliability"},
}
# The one way up: the plugin interface calls back into its hosts.
RUDP_EXCEPTIONS = {
    ("MorviaRudp/types/PluginInterface2.cpp", "MorviaRudp/peer/RudpPeerInterface.h"),
    ("MorviaRudp/types/PluginInterface2.cpp", "MorviaRudp/tcp/TCPInterface.h"),
}

# Folders whose code is not production: anything goes.
FREE = ("tests/", "bench/", "platform/browser/testing/", "platform/dnssd/testing/")

# What other units include of the browser stand-in.
FRAMEWORK_HEADERS = ("platform/browser/browser_framework.h", "platform/browser/browser_framework_fwd.h")

# Top folders that hold units of ours; an include outside them is not ours.
OURS = ("annotations", "ZubUtils", "MorviaCommon", "MorviaProtocols", "MorviaRudp", "common", "MorviaOverlay",
        "platform", "tools", "tests", "bench")

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def unit_of(path):
    """The unit a root-relative path belongs to, or None when not ours."""
    parts = path.split("/")
    if parts[0] not in OURS or len(parts) < 2:
        return None
    if parts[0] == "platform":
        return "platform/" + parts[1] if len(parts) > 2 else None
    return parts[0]


def resolve(root, source, header):
    """The root-relative path an include names (a path from the root, or one
    relative to the including file's folder)."""
    named = posixpath.normpath(header)
    if unit_of(named) is not None:
        return named
    beside = posixpath.normpath(posixpath.join(posixpath.dirname(source), header))
    if ".." in header.split("/") or os.path.exists(os.path.join(root, beside)):
        return beside
    return named


def check_inside(source, header):
    """The reason an include between two MorviaRudp folders is refused, or None."""
    own = source.split("/")[1] if source.count("/") > 1 else ""
    target = header.split("/")[1] if header.count("/") > 1 else ""
    if own == target or (source, header) in RUDP_EXCEPTIONS:
        return None
    if own not in RUDP_ALLOWED:
        return "MorviaRudp folder %s has no allowed directions" % (own or "(top)")
    if target not in RUDP_ALLOWED[own]:
        return "MorviaRudp/%s may not include MorviaRudp/%s" % (own, target)
    return None


def check_include(source, header):
    """The reason the include is refused, or None."""
    if source.startswith(FREE):
        return None
    target = unit_of(header)
    if target is None:
        return None
    own = unit_of(source)
    if header.startswith(("tests/", "bench/")) or "/testing/" in "/" + header:
        return "production code includes test code"
    if "/internal/" in "/" + header and target != own:
        return "includes the internals of " + target
    if target == own:
        return check_inside(source, header) if own == "MorviaRudp" else None
    if own not in ALLOWED:
        return "unit %s has no allowed directions" % own
    if target not in ALLOWED[own]:
        return "%s may not include %s" % (own, target)
    if target == "platform/browser" and header not in FRAMEWORK_HEADERS:
        return "includes a single framework header; include platform/browser/browser_framework.h"
    return None


# Layers inside ZubUtils, lowest first. A file in one of these folders
# may include its own folder and the folders of lower layers, nothing above
# and nothing beside it. A folder is its top folder below ZubUtils/, except
# that the logging core (the top of logging/) and its outputs/ and config/
# are layers of their own.
ZUBUTILS_LAYERS = [
    ("threading",),
    ("string",),
    ("error", "identifiers", "text"),
    ("random", "time"),
    ("processing",),
    ("logging",),
    ("listeners", "security", "transport"),
    ("filesystem", "ipc", "zubpb"),
    ("json", "net"),
    ("config", "url"),
    ("logging/outputs",),
    ("logging/config",),
]
ZUBUTILS_LEVEL = {folder: level for level, folders in enumerate(ZUBUTILS_LAYERS) for folder in folders}

def zubutils_folder(path):
    """The layer folder of a ZubUtils path, or None when outside ZubUtils."""
    parts = path.split("/")
    if parts[0] != "ZubUtils" or len(parts) < 3:
        return None
    if parts[1] == "logging" and len(parts) > 3:
        return "logging/" + parts[2]
    return parts[1]


def check_zubutils_layers(source, header):
    """The reason an include inside ZubUtils goes against its layers, or None."""
    if source.startswith(FREE):
        return None
    own, target = zubutils_folder(source), zubutils_folder(header)
    if own is None or target is None or own == target:
        return None
    for folder in (own, target):
        if folder not in ZUBUTILS_LEVEL:
            return "ZubUtils/%s has no layer" % folder
    if ZUBUTILS_LEVEL[target] >= ZUBUTILS_LEVEL[own]:
        return "ZubUtils/%s may not include ZubUtils/%s" % (own, target)
    return None


def main(argv):
    root = os.path.abspath(argv[1] if len(argv) > 1 else
                           os.path.join(os.path.dirname(__file__), "..", ".."))
    failures = []
    for top in OURS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".h", ".hpp", ".cpp", ".cc")):
                    continue
                full = os.path.join(folder, name)
                source = os.path.relpath(full, root).replace(os.sep, "/")
                with open(full, encoding="utf-8", errors="replace") as handle:
                    for number, line in enumerate(handle, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        header = resolve(root, source, match.group(1))
                        reason = check_include(source, header) or check_zubutils_layers(source, header)
                        if reason:
                            failures.append("%s:%d: #include \"%s\": %s" %
                                            (source, number, match.group(1), reason))
    for failure in failures:
        print(failure)
    if failures:
        print("layering: %d include(s) against the allowed directions" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
