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
Inside MorviaRudp, ZubUtils and MorviaCommon a folder includes only its own
folder and folders of lower levels (INNER_LEVELS; MorviaRudp's plugin pair
is the one listed exception: types/PluginInterface2.cpp may include
peer/RudpPeerInterface.h and tcp/TCPInterface.h, which makes types/,
reliability/, tcp/ and peer/ one cycle through that pair only), and MorviaOverlay's browser half includes
nothing of its core (FORBIDDEN_INSIDE).
Tests, benchmarks and the drivers may include anything.
Exit status 1 and one line per offending include when anything is wrong.
"""

import os
import posixpath
import re
import sys

# Allowed include directions: unit -> units it may include (besides itself).
# Every unit may also include the header-only leaves (LEAVES: the lock
# annotations and the walk of a log path), which include nothing of ours.
LEAVES = ("annotations", "pathwalk")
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
}
ALLOWED.update({_leaf: set() for _leaf in LEAVES})
for _unit, _allowed in ALLOWED.items():
    if _unit not in LEAVES:
        _allowed.update(LEAVES)

# Folder levels inside a library, lowest first: a file may include its own
# folder and the folders of lower levels, nothing above and nothing beside it.
# A folder is the top folder below the library, except that ZubUtils's
# logging core (the top of logging/) and its outputs/ and config/ are levels
# of their own.
INNER_LEVELS = {
    # The support folders and the vocabulary (types) below the sockets, those
    # below the reliability layer, that below the peer; tcp beside the
    # reliability layer.
    "MorviaRudp": [
        ("hooks", "threading"),
        ("bitstream", "hashes"),
        ("identifiers", "containers"),
        ("strings",),
        ("types",),
        ("sockets",),
        ("reliability", "tcp"),
        ("peer",),
    ],
    # The outputs and the configuration of logging stand above net,
    # filesystem, json and config; the logging core below them.
    "ZubUtils": [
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
    ],
    "MorviaCommon": [
        ("environment", "identifiers", "session"),
        ("endpoints",),
        ("config",),
        ("application",),
    ],
}
INNER_LEVEL = {(library, folder): level
               for library, levels in INNER_LEVELS.items()
               for level, folders in enumerate(levels) for folder in folders}
# The one way up: the plugin interface calls back into its hosts. Its source
# (never its header) calls the peer's interface (peer/) and the TCP
# interface (tcp/), while peer/, reliability/ and tcp/ include the plugin
# interface's header: at link time types/, reliability/, tcp/ and peer/ are
# one cycle, through this pair only. Every other include of those folders
# keeps to the levels.
INNER_EXCEPTIONS = {
    ("MorviaRudp/types/PluginInterface2.cpp", "MorviaRudp/peer/RudpPeerInterface.h"),
    ("MorviaRudp/types/PluginInterface2.cpp", "MorviaRudp/tcp/TCPInterface.h"),
}
# Folders of a library that another of its folders may not include.
FORBIDDEN_INSIDE = {
    ("MorviaOverlay", "browser"): {"core"},
}

# Folders whose code is not production: anything goes.
FREE = ("tests/", "bench/", "platform/browser/testing/", "platform/dnssd/testing/")

# What other units include of the browser stand-in.
FRAMEWORK_HEADERS = ("platform/browser/browser_framework.h", "platform/browser/browser_framework_fwd.h")

# Top folders that hold units of ours; an include outside them is not ours.
OURS = ("annotations", "pathwalk", "ZubUtils", "MorviaCommon", "MorviaProtocols", "MorviaRudp", "common", "MorviaOverlay",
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


def inner_folder(path):
    """The level folder of a path inside its library ("logging/outputs" for
    ZubUtils's logging sub-folders), or "" for a file at the library's top."""
    parts = path.split("/")
    if len(parts) < 3:
        return ""
    if parts[0] == "ZubUtils" and parts[1] == "logging" and len(parts) > 3:
        return "logging/" + parts[2]
    return parts[1]


def check_inside(library, source, header):
    """The reason an include between two folders of one library is refused, or None."""
    own, target = inner_folder(source), inner_folder(header)
    if own == target or (source, header) in INNER_EXCEPTIONS:
        return None
    if target in FORBIDDEN_INSIDE.get((library, own), ()):
        return "%s/%s may not include %s/%s" % (library, own, library, target)
    if library not in INNER_LEVELS:
        return None
    for folder in (own, target):
        if (library, folder) not in INNER_LEVEL:
            return "%s/%s has no level" % (library, folder or "(top)")
    if INNER_LEVEL[(library, target)] >= INNER_LEVEL[(library, own)]:
        return "%s/%s may not include %s/%s" % (library, own, library, target)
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
        return check_inside(own, source, header)
    if own not in ALLOWED:
        return "unit %s has no allowed directions" % own
    if target not in ALLOWED[own]:
        return "%s may not include %s" % (own, target)
    if target == "platform/browser" and header not in FRAMEWORK_HEADERS:
        return "includes a single framework header; include platform/browser/browser_framework.h"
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
                        reason = check_include(source, header)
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
