#!/usr/bin/env python3
"""Fails when a test that may start a thread is in no ThreadSanitizer list.

A test source may start threads when it, or a header it includes from the
tests or the simulated peers (or that header's source beside it), names
something that starts one: std::thread, std::async, pthread_create, a thread
factory. Every test such a file defines must be taken by its program's
filter in tests/tsan-suites.txt, or be left out there with a reason.
"""
import fnmatch
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LISTS = os.path.join(ROOT, "tests", "tsan-suites.txt")
# Test folders and the program each one builds.
PROGRAMS = {
    "ZubUtils": "ZubUtilsTests",
    "MorviaRudp": "MorviaRudpTests",
    "MorviaCommon": "MorviaCommonTests",
    "MorviaOverlay": "MorviaOverlayTests",
    "MorviaProtocols": "MorviaProtocolsTests",
    "pathwalk": "pathwalkTests",
    "common": "commonTests",
    "platform": "platformTests",
    "support": "TestSupportTests",
    "tools": "FakeDesktopClientTests",
}
NOT_TESTS = {"fuzz"}  # built without a test program
STARTERS = re.compile(r"std::j?thread\b(?!::id)|std::async\b|pthread_create\b|ThreadFactory\b|SpawnThread\b"
                      r"|boost::thread\b")
TEST = re.compile(r"^\s*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\(\s*(\w+)\s*,\s*(\w+)\s*\)", re.M)
INSTANCE = re.compile(r"INSTANTIATE_(?:TEST_SUITE|TYPED_TEST_SUITE)_P\(\s*(\w*)\s*,\s*(\w+)")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", "", text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


_starts = {}


def starts_threads(path, depth=0):
    """The file, or a project header it includes (and that header's source), names a starter."""
    key = (path, depth)
    if key in _starts:
        return _starts[key]
    _starts[key] = False
    text = strip_comments(read(path))
    found = bool(STARTERS.search(text))
    if not found and depth < 3:
        for name in INCLUDE.findall(text):
            if not (name.startswith("tests/") or name.startswith("tools/")):
                continue
            header = os.path.join(ROOT, name)
            for candidate in (header, os.path.splitext(header)[0] + ".cpp"):
                if os.path.isfile(candidate) and starts_threads(candidate, depth + 1):
                    found = True
    _starts[key] = found
    return found


def load_lists():
    """program -> (filter, [(pattern, reason)] left out)"""
    filters, left_out = {}, {}
    for number, line in enumerate(read(LISTS).splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        words = line.split(None, 2)
        if words[0] == "leave-out" and len(words) == 3 and " " in words[2]:
            program, rest = words[1], words[2]
            pattern, reason = rest.split(None, 1)
            left_out.setdefault(program, []).append((pattern, reason))
        elif len(words) == 2:
            filters[words[0]] = filters.get(words[0], "") + (":" if words[0] in filters else "") + words[1]
        else:
            sys.exit("%s:%d: expected '<program> <filter>' or 'leave-out <program> <pattern> <reason>'"
                     % (LISTS, number))
    return filters, left_out


def taken(name, gtest_filter):
    positive, _, negative = gtest_filter.partition("-")
    def any_match(patterns):
        return any(fnmatch.fnmatchcase(name, p) for p in patterns.split(":") if p)
    return any_match(positive or "*") and not any_match(negative)


def main():
    filters, left_out = load_lists()
    missing = []
    for folder in sorted(os.listdir(os.path.join(ROOT, "tests"))):
        base = os.path.join(ROOT, "tests", folder)
        if not os.path.isdir(base) or folder in NOT_TESTS:
            continue
        if folder not in PROGRAMS:
            missing.append("tests/%s: no test program known for the folder (add it to PROGRAMS)" % folder)
            continue
        program = PROGRAMS[folder]
        for directory, _, files in os.walk(base):
            for file in sorted(files):
                if not file.endswith(".cpp"):
                    continue
                path = os.path.join(directory, file)
                text = strip_comments(read(path))
                tests = TEST.findall(text)
                if not tests or not starts_threads(path):
                    continue
                prefixes = {}
                for prefix, suite in INSTANCE.findall(text):
                    prefixes.setdefault(suite, []).append(prefix)
                for kind, suite, test in tests:
                    names = ["%s.%s" % (suite, test)]
                    if kind in ("TEST_P", "TYPED_TEST_P"):
                        names = ["%s%s.%s/0" % (p + "/" if p else "", suite, test)
                                 for p in prefixes.get(suite, [""])]
                    for name in names:
                        if program in filters and taken(name, filters[program]):
                            continue
                        if any(fnmatch.fnmatchcase(name, p) for p, _ in left_out.get(program, [])):
                            continue
                        missing.append("%s %s (%s starts threads)" % (program, name, os.path.relpath(path, ROOT)))
    if missing:
        print("Tests that may start threads but are in no ThreadSanitizer list (%s):" % os.path.relpath(LISTS, ROOT))
        for line in missing:
            print("  " + line)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
