#!/usr/bin/env python3
"""Checks the READMEs against the code, both ways.

Usage: check-readme.py [ROOT]       (ROOT defaults to the repository root)
       check-readme.py --self-test

1. Names: every backticked span of README.md and MorviaRudp/README.md that
   reads as a code name (identifiers joined by "::" or ".", a call's
   parentheses allowed) has each identifier in the code (comments left out);
   every span that reads as a path names a file or folder of the tree (from
   the root, from the README's folder, or as the tail of a path, "*" as a
   wildcard).
2. Limits: README.md's table "What the overlay accepts" (columns: the limit,
   its value, what past it gets, the constant and its file) holds, each in
   one row, every constant of BOUND_FOLDERS whose name has "MAX_" or starts
   with "kMax", and every bound of NAMED_BOUNDS, with the value the code
   gives it; every constant the table names exists with that value.
   INTERNAL lists the constants that bound only internal work, with why.

Values. The code's side is evaluated: integer literals (suffixes and digit
separators dropped), + - * / % << >> and parentheses, other constants by
name, and std::chrono durations. A constant whose name ends in Us/_US,
Ms/_MS or Seconds/_SECONDS, or whose type is a std::chrono duration, is a
time. The table's value cell starts with a number (spaces between digit
groups allowed), then optionally a unit: KiB, MiB or GiB (powers of 1024),
or us, µs, ms, s for times; any words after that are read as the unit's
noun and ignored ("64 files", "2 047 characters"). A constant the script
cannot evaluate matches when the value cell holds its expression as written,
in backticks.

Exit status 1 and one line per fault, naming the name, the file and the
value to write.
"""

import fnmatch
import os
import re
import sys

READMES = ("README.md", "MorviaRudp/README.md")
TABLE_README = "README.md"
TABLE_HEADING = "What the overlay accepts"

# Where the limits the table covers are defined.
BOUND_FOLDERS = (
    "ZubUtils/config", "ZubUtils/filesystem", "ZubUtils/json", "ZubUtils/text", "ZubUtils/logging",
    "ZubUtils/transport", "ZubUtils/ipc", "ZubUtils/zubpb", "MorviaOverlay",
)
LIMIT_NAME = re.compile(r"^(?:\w*_)?MAX_\w+$|^kMax\w*$")

# Bounds named by the project's decisions whose names do not say MAX:
# (file, name). When one is renamed or removed, change it here too.
NAMED_BOUNDS = (
    ("ZubUtils/text/RegexMatcher.h", "PER_CONFIGURATION"),
    ("ZubUtils/logging/LoggingCore.h", "STOP_HAND_OUT_TIME"),
    ("ZubUtils/logging/LoggingCore.h", "REPORT_PERIOD"),
    ("ZubUtils/logging/outputs/SyslogLoggerOutput.h", "SEND_TIMEOUT"),
    ("ZubUtils/transport/AbstractBufferedTransport.h", "READ_PAUSE_OUTGOING_SIZE"),
    ("ZubUtils/transport/AbstractBufferedTransport.h", "READ_PAUSE_LIMIT_US"),
    ("ZubUtils/transport/AbstractBufferedTransport.h", "FAILED_SEND_READ_LIMIT_BYTES"),
    ("MorviaOverlay/core/MainLoop.cpp", "kDrainCount"),
    ("MorviaOverlay/core/MainLoop.cpp", "kDrainMs"),
    ("MorviaOverlay/core/MainLoop.cpp", "kIdleSleepMs"),
    ("MorviaOverlay/core/zubclient.cpp", "kCloseBrowserWaitMs"),
)

# Constants with a limit's name that no input meets: (file, name) -> why.
INTERNAL = {
    ("ZubUtils/logging/config/LoggingConfig.cpp", "kMaxCount"):
        "the key of the rotating file's max_count setting, not a bound",
    ("ZubUtils/logging/config/LoggingConfig.cpp", "kMaxAppenderKeys"):
        "the size of a table of setting keys",
    ("ZubUtils/transport/ByteQueue.h", "MAX_SPARE_SIZE"):
        "the room a buffer keeps for its next frame; no input is refused",
    ("ZubUtils/zubpb/ZubPbConnection.cpp", "kMaxPassTimeUs"):
        "ZubPbConnection::kMaxPassTime in microseconds, for the pass's clock",
}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".proto", ".py", ".sh", ".txt", ".cmake", ".supp")
SOURCE_NAMES = ("run.sh", "run")
SKIPPED_DIRS = {".git", "build", "node_modules"}
C_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c", ".proto")


def strip_c_comments(text):
    """The text with // and /* */ comments blanked, strings kept; line numbers kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def source_files(root):
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("build"))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES) or name in SOURCE_NAMES or name == "CMakeLists.txt":
                yield os.path.relpath(os.path.join(folder, name), root)


def read(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        return f.read()


# ---- constants in the code ----

CHRONO_US = {"hours": 3600 * 10**6, "minutes": 60 * 10**6, "seconds": 10**6, "milliseconds": 1000,
             "microseconds": 1, "nanoseconds": None}
NAME_UNITS = ((re.compile(r"(?:_US|Us|Micros)$"), 1), (re.compile(r"(?:_MS|Ms|Millis)$"), 1000),
              (re.compile(r"(?:_SECONDS|Seconds)$"), 10**6))
DECLARATION = re.compile(
    r"(?:^|(?<=[;{}:]))\s*(?:(?:static|inline|constexpr|const)\s+)*(?:constexpr|const)\s+"
    r"(?P<type>[\w:<>, ]+?)\s+(?P<name>[A-Za-z_]\w*)\s*(?:=\s*(?P<expr>[^;]+?)|\{(?P<brace>[^{};]*)\})\s*;",
    re.S | re.M)
DEFINE = re.compile(r"^\s*#\s*define\s+(?P<name>[A-Za-z_]\w*)[ \t]+(?P<expr>[^\n]+)", re.M)
ENUM = re.compile(r"\benum\b(?:\s+(?:class|struct))?(?:\s+\w+)?(?:\s*:\s*[\w:]+)?\s*\{(?P<body>[^{}]*)\}")


class Constant:
    def __init__(self, file, line, name, expr, type_text):
        self.file, self.line, self.name, self.expr, self.type = file, line, name, expr.strip(), type_text

    def where(self):
        return "%s:%d" % (self.file, self.line)


def constants_in(rel, text):
    code = strip_c_comments(text)
    found = []

    def line_of(pos):
        return code.count("\n", 0, pos) + 1

    for m in DECLARATION.finditer(code):
        expr = m.group("expr") if m.group("expr") is not None else m.group("brace")
        found.append(Constant(rel, line_of(m.start("name")), m.group("name"), expr, m.group("type")))
    for m in DEFINE.finditer(code):
        found.append(Constant(rel, line_of(m.start("name")), m.group("name"), m.group("expr"), ""))
    for m in ENUM.finditer(code):
        offset = m.start("body")
        for part in m.group("body").split(","):
            e = re.match(r"\s*([A-Za-z_]\w*)\s*=\s*(.+)", part, re.S)
            if e:
                found.append(Constant(rel, line_of(offset + part.find(e.group(1))), e.group(1), e.group(2), ""))
            offset += len(part) + 1
    return found


class Unevaluable(Exception):
    pass


def chrono_unit(type_text):
    m = re.search(r"chrono::(\w+)\s*$", type_text or "")
    return CHRONO_US.get(m.group(1)) if m else None


def evaluate(constant, table, seen=()):
    """(value, is_time): a time in microseconds."""
    if constant in seen:
        raise Unevaluable("refers to itself")
    expr = constant.expr
    unit = chrono_unit(constant.type)
    is_time = unit is not None

    def chrono_literal(m):
        us = CHRONO_US.get(m.group(1))
        if us is None:
            raise Unevaluable("a duration finer than a microsecond")
        return "((%s)*%d)" % (m.group(2), us)

    spelled = re.subn(r"std::chrono::(\w+)\s*[{(]([^{}()]*)[})]", chrono_literal, expr)
    expr = spelled[0]
    is_time = is_time or spelled[1] > 0
    expr = re.sub(r"static_cast<[^<>]*>", "", expr)
    expr = re.sub(r"(?<=\d)'(?=\d)", "", expr)
    expr = re.sub(r"\b(0[xX][0-9a-fA-F]+|\d+)(?:[uU](?:ll|LL|l|L)?|(?:ll|LL|l|L)[uU]?)\b", r"\1", expr)

    def reference(m):
        name = m.group(0)
        if re.fullmatch(r"0[xX][0-9a-fA-F]+", name):
            return name
        bare = name.split("::")[-1]
        candidates = table.get(bare, [])
        same = [c for c in candidates if c.file == constant.file]
        if not same and "::" in name:
            qualifier = name.split("::")[-2]
            same = [c for c in candidates if re.search(r"\b%s\b" % re.escape(qualifier), c.file) or
                    qualifier in c.file]
        pick = same or candidates
        if len(pick) != 1:
            raise Unevaluable("%s is %s" % (name, "unknown" if not pick else "ambiguous"))
        value, _ = evaluate(pick[0], table, seen + (constant,))
        return "(%d)" % value

    expr = re.sub(r"\b[A-Za-z_]\w*(?:::[A-Za-z_]\w*)*\b", reference, expr)
    if not re.fullmatch(r"[0-9xXa-fA-F+\-*/%<>() \t\n]*", expr) or not expr.strip():
        raise Unevaluable("not simple arithmetic: %s" % constant.expr)
    try:
        value = eval(expr.replace("/", "//"), {"__builtins__": {}}, {})
    except Exception as e:  # a malformed expression is reported, not raised
        raise Unevaluable("%s: %s" % (constant.expr, e))
    if not isinstance(value, int):
        raise Unevaluable("not an integer: %s" % constant.expr)
    if unit is not None and not spelled[1]:
        value *= unit
    if not is_time:
        for pattern, us in NAME_UNITS:
            if pattern.search(constant.name):
                value, is_time = value * us, True
                break
    return value, is_time


def format_value(value, is_time):
    """The value as the table may write it: '"16 MiB" or "16 777 216"'."""
    def grouped(n):
        s = str(n)
        return s if len(s) <= 4 else "{:,}".format(n).replace(",", " ")

    if is_time:
        for unit, us in (("s", 10**6), ("ms", 1000)):
            if value and value % us == 0:
                return '"%s %s"' % (grouped(value // us), unit)
        return '"%s us"' % grouped(value)
    for unit, size in (("GiB", 1 << 30), ("MiB", 1 << 20), ("KiB", 1 << 10)):
        if value >= size and value % size == 0:
            return '"%s %s" or "%s"' % (grouped(value // size), unit, grouped(value))
    return '"%s"' % grouped(value)


VALUE = re.compile(r"^\s*(?P<number>\d{1,3}(?:[ \u00a0\u202f]\d{3})+|\d+)(?:\s*(?P<unit>KiB|MiB|GiB|µs|us|ms|s)\b)?")
UNIT_FACTORS = {"KiB": (1 << 10, False), "MiB": (1 << 20, False), "GiB": (1 << 30, False),
                "us": (1, True), "µs": (1, True), "ms": (1000, True), "s": (10**6, True)}


def parse_value(cell):
    m = VALUE.match(cell.replace("`", ""))
    if not m:
        return None
    number = int(re.sub(r"[ \u00a0\u202f]", "", m.group("number")))
    factor, is_time = UNIT_FACTORS.get(m.group("unit"), (1, False))
    return number * factor, is_time


# ---- the README's table ----

def table_rows(text):
    """[(line, cells)] of the limits table, header and rule left out; None when it is missing."""
    lines = text.split("\n")
    start = next((i for i, l in enumerate(lines)
                  if re.match(r"^#+\s+" + re.escape(TABLE_HEADING) + r"\s*$", l)), None)
    if start is None:
        return None
    rows, in_table = [], False
    for i in range(start + 1, len(lines)):
        line = lines[i]
        if line.startswith("#"):
            break
        if line.startswith("|"):
            in_table = True
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            rows.append((i + 1, cells))
        elif in_table:
            break
    return rows[2:]


def named_constants(cell):
    """[(name, file)] of a constant-and-file cell: each name binds to the next path after it."""
    spans = re.findall(r"`([^`]+)`", cell)
    pairs, waiting = [], []
    for span in spans:
        if "/" in span:
            pairs += [(name, span) for name in waiting]
            waiting = []
        else:
            waiting.append(span)
    pairs += [(name, None) for name in waiting]
    return pairs


def check_table(root, readme_text, constants_by_name, faults):
    rows = table_rows(readme_text)
    if rows is None:
        faults.append('%s: no table under a heading "%s"' % (TABLE_README, TABLE_HEADING))
        return
    listed = {}
    for line, cells in rows:
        where = "%s:%d" % (TABLE_README, line)
        if len(cells) != 4:
            faults.append("%s: the row has %d cells, not 4 (limit | value | past it | constant and file)"
                          % (where, len(cells)))
            continue
        wanted = parse_value(cells[1])
        if wanted is None and not cells[1].startswith("`"):
            faults.append('%s: the value "%s" does not start with a number' % (where, cells[1]))
        pairs = named_constants(cells[3])
        if not pairs:
            faults.append("%s: the row names no constant in backticks" % where)
        for name, file in pairs:
            bare = name.split("::")[-1]
            if file is None:
                faults.append("%s: `%s` has no file after it" % (where, name))
                continue
            key = (file, bare)
            if key in listed:
                faults.append("%s: `%s` in %s is already in the row at line %d" % (where, name, file, listed[key]))
                continue
            listed[key] = line
            matches = [c for c in constants_by_name.get(bare, []) if c.file == file]
            if not matches:
                elsewhere = sorted({c.file for c in constants_by_name.get(bare, [])})
                faults.append("%s: `%s` is not defined in %s%s (removed or renamed? fix or drop the row)"
                              % (where, name, file, "; it is in " + ", ".join(elsewhere) if elsewhere else ""))
                continue
            if "::" in name:
                qualifier = name.split("::")[-2]
                if not re.search(r"\b%s\b" % re.escape(qualifier), strip_c_comments(read(root, file))):
                    faults.append("%s: `%s`: %s holds no %s" % (where, name, file, qualifier))
            try:
                value, is_time = evaluate(matches[0], constants_by_name)
            except Unevaluable as e:
                if "`%s`" % matches[0].expr not in cells[1]:
                    faults.append("%s: `%s` (%s) cannot be evaluated (%s): write its expression `%s` in the value cell"
                                  % (where, name, matches[0].where(), e, matches[0].expr))
                continue
            if wanted != (value, is_time):
                faults.append('%s: `%s` has value "%s" in the table, but the code has %s = %s (%s): write %s'
                              % (where, name, cells[1], bare, matches[0].expr, matches[0].where(),
                                 format_value(value, is_time)))
    return listed


def bound_constants(constants):
    for c in constants:
        if any(c.file == f or c.file.startswith(f + "/") for f in BOUND_FOLDERS) and LIMIT_NAME.match(c.name):
            yield c


def check_limits(root, constants, faults):
    by_name = {}
    for c in constants:
        by_name.setdefault(c.name, []).append(c)
    readme = read(root, TABLE_README)
    listed = check_table(root, readme, by_name, faults) or {}
    required = {}
    for c in bound_constants(constants):
        required.setdefault((c.file, c.name), c)
    for file, name in NAMED_BOUNDS:
        match = [c for c in by_name.get(name, []) if c.file == file]
        if not match:
            faults.append("check-readme.py: NAMED_BOUNDS lists %s in %s, which the code does not define: "
                          "change the entry to its new name or remove it" % (name, file))
        else:
            required.setdefault((file, name), match[0])
    for key, why in sorted(INTERNAL.items()):
        if key not in required:
            faults.append("check-readme.py: INTERNAL lists %s in %s, which the code does not define: remove it"
                          % (key[1], key[0]))
        elif key in listed:
            faults.append("%s: %s in %s is both in the table and in the script's INTERNAL list (%s)"
                          % (TABLE_README, key[1], key[0], why))
    for key, c in sorted(required.items()):
        if key in listed or key in INTERNAL:
            continue
        try:
            shown = format_value(*evaluate(c, by_name))
        except Unevaluable as e:
            shown = "? (%s)" % e
        faults.append('%s: %s (%s, = %s) is not in the table "%s": add a row with value %s and '
                      "`%s` in `%s`, or list it in INTERNAL in tools/readme/check-readme.py with why"
                      % (TABLE_README, c.name, c.where(), c.expr, TABLE_HEADING, shown, c.name, c.file))


# ---- names in the READMEs ----

CODE_SPAN = re.compile(r"^~?[A-Za-z_]\w*(?:(?:::|\.)~?[A-Za-z_]\w*)*(?:\((?:\.\.\.|[\w:, ]*)\))?"
                       r"(?:\.[A-Za-z_]\w*(?:\((?:\.\.\.|[\w:, ]*)\))?)*$")
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
FILE_SUFFIX = re.compile(r"\.(?:h|hpp|cpp|cc|c|py|sh|txt|proto|supp|json|ini|md|cmake|dict)$")


def code_words(root, files):
    words = set()
    for rel in files:
        text = read(root, rel)
        if rel.endswith(C_SUFFIXES):
            text = strip_c_comments(text)
        words.update(IDENTIFIER.findall(text))
    return words


def all_paths(root):
    paths = set()
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in SKIPPED_DIRS and not d.startswith("build")]
        rel = os.path.relpath(folder, root)
        if rel != ".":
            paths.add(rel + "/")
        for name in files:
            paths.add(os.path.normpath(os.path.join(rel, name)))
    return paths


def path_exists(span, readme, paths):
    want = span.rstrip("/") + ("/" if span.endswith("/") else "")
    bases = ["", os.path.dirname(readme)]
    for path in paths:
        for base in bases:
            candidate = os.path.normpath(os.path.join(base, want.rstrip("/"))) + ("/" if want.endswith("/") else "")
            if fnmatch.fnmatchcase(path, candidate) or fnmatch.fnmatchcase(path, candidate.rstrip("/") + "/"):
                return True
        if fnmatch.fnmatchcase(path, "*/" + want) or fnmatch.fnmatchcase(path, "*/" + want.rstrip("/") + "/"):
            return True
    return False


def is_path(span):
    """A span that names a file or folder: "a/b.h", "x.cpp", "core/zubclient_osx.*", "server/"."""
    if not re.fullmatch(r"[\w.*/-]+", span) or span.startswith(("/", "-")) or not re.search(r"[A-Za-z]{2}", span):
        return False
    if span.startswith(".") and "/" not in span:
        return False  # an extension, ".proto"
    return "/" in span or "*" in span or bool(FILE_SUFFIX.search(span))


def check_names(root, words, paths, faults):
    for readme in READMES:
        if not os.path.exists(os.path.join(root, readme)):
            continue
        for number, line in enumerate(read(root, readme).split("\n"), 1):
            for span in re.findall(r"`([^`\n]+)`", line):
                where = "%s:%d" % (readme, number)
                located = re.fullmatch(r"([\w./-]+\.\w+):(?!:)(\S+)", span)  # "peer/RudpPeer.cpp:RudpPeer::Send"
                if located:
                    if not path_exists(located.group(1), readme, paths):
                        faults.append("%s: `%s`: %s names no file of the tree" % (where, span, located.group(1)))
                    span = located.group(2)
                span = re.sub(r"::$", "", span)  # "Log::"
                looks_like_path = is_path(span)
                if looks_like_path and re.match(r"^build[\w-]*/", span):
                    continue  # a build folder run.sh makes
                if looks_like_path:
                    if not path_exists(span, readme, paths):
                        faults.append("%s: `%s` names no file or folder of the tree" % (where, span))
                elif CODE_SPAN.match(span):
                    missing = [w for w in IDENTIFIER.findall(span) if w not in words]
                    if missing:
                        faults.append("%s: `%s`: %s not in the code" % (where, span, ", ".join(missing)))


def check(root):
    faults = []
    files = list(source_files(root))
    constants = []
    for rel in files:
        if rel.endswith(C_SUFFIXES):
            constants += constants_in(rel, read(root, rel))
    check_names(root, code_words(root, files), all_paths(root), faults)
    check_limits(root, constants, faults)
    return faults


# ---- self-test ----

def self_test():
    import tempfile
    import textwrap

    failures = []

    def tree(files):
        work = tempfile.mkdtemp()
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(work, rel)), exist_ok=True)
            with open(os.path.join(work, rel), "w") as f:
                f.write(textwrap.dedent(text))
        return work

    header = """\
        #pragma once
        #include <chrono>
        #define MAX_LINE 2047
        struct ConfigFile {
            static constexpr uint64_t MAX_BYTES = 1u << 20;  // "MAX_IN_A_COMMENT = 5;"
            static const unsigned long MAX_FILES = 16 * 4;
            static constexpr std::chrono::seconds STOP_HAND_OUT_TIME{2};
            enum { MAX_DEPTH = MAX_FILES / 2, OTHER };
            static constexpr size_t kMaxShare = MAX_BYTES * 4;
            static constexpr uint64_t READ_PAUSE_LIMIT_US = 10u * 1000 * 1000;
        };
        """
    good_table = """\
        # T

        `ConfigFile::MAX_BYTES`, `ConfigFile.h`, `ZubUtils/config/`, `Logger().Info(...)`

        ## What the overlay accepts

        | limit | value | past it | constant |
        |---|---|---|---|
        | a line | 2 047 characters | refused | `MAX_LINE` in `ZubUtils/config/ConfigFile.h` |
        | a file | 1 MiB | refused | `ConfigFile::MAX_BYTES` in `ZubUtils/config/ConfigFile.h` |
        | files | 64 | refused | `ConfigFile::MAX_FILES` in `ZubUtils/config/ConfigFile.h` |
        | depth | 32 | refused | `ConfigFile::MAX_DEPTH` in `ZubUtils/config/ConfigFile.h` |
        | share | 4 MiB | refused | `ConfigFile::kMaxShare` in `ZubUtils/config/ConfigFile.h` |
        | stop | 2 s | cut off | `ConfigFile::STOP_HAND_OUT_TIME` in `ZubUtils/config/ConfigFile.h` |
        | pause | 10 s | closed | `ConfigFile::READ_PAUSE_LIMIT_US` in `ZubUtils/config/ConfigFile.h` |
        """
    source = """\
        #include "ZubUtils/config/ConfigFile.h"
        void Logger(); void Info();
        """

    global NAMED_BOUNDS, INTERNAL, BOUND_FOLDERS
    saved = NAMED_BOUNDS, INTERNAL, BOUND_FOLDERS
    NAMED_BOUNDS = (("ZubUtils/config/ConfigFile.h", "STOP_HAND_OUT_TIME"),
                    ("ZubUtils/config/ConfigFile.h", "READ_PAUSE_LIMIT_US"))
    INTERNAL = {}
    BOUND_FOLDERS = ("ZubUtils/config",)

    def expect(name, readme, want, header_text=header):
        root = tree({"ZubUtils/config/ConfigFile.h": header_text, "ZubUtils/config/ConfigFile.cpp": source,
                     "README.md": readme})
        faults = check(root)
        if want is None and faults:
            failures.append("%s: expected no fault, got %s" % (name, faults))
        if want is not None and not any(want in f for f in faults):
            failures.append("%s: expected a fault with %r, got %s" % (name, want, faults))

    try:
        expect("the matching table", good_table, None)
        expect("a wrong value", good_table.replace("| 4 MiB |", "| 16 MiB |"), 'write "4 MiB" or "4 194 304"')
        expect("a time in the wrong unit", good_table.replace("| 2 s |", "| 2 ms |"), 'write "2 s"')
        expect("a missing row", good_table.replace("| 64 |", "| x |").replace(
            "`ConfigFile::MAX_FILES` in", "in"), "MAX_FILES")
        expect("a removed constant", good_table, "`ConfigFile::kMaxShare` is not defined",
               header.replace("kMaxShare", "kShare"))
        expect("a constant in two rows", good_table + good_table.split("\n")[-2].strip() + "\n", "already in the row")
        expect("a named bound renamed", good_table, "NAMED_BOUNDS lists READ_PAUSE_LIMIT_US",
               header.replace("READ_PAUSE_LIMIT_US", "READ_PAUSE_LIMIT"))
        expect("an unknown name", good_table.replace("`Logger().Info(...)`", "`Logger().Warn(...)`"),
               "Warn not in the code")
        expect("a name only in a comment", good_table.replace("`ConfigFile.h`", "`MAX_IN_A_COMMENT`"),
               "MAX_IN_A_COMMENT not in the code")
        expect("a missing path", good_table.replace("`ZubUtils/config/`", "`ZubUtils/conf/`"),
               "names no file or folder")
        expect("a located name", good_table.replace("`ConfigFile.h`", "`config/ConfigFile.h:ConfigFile::MAX_BYTES`"),
               None)
        expect("a located name missing", good_table.replace("`ConfigFile.h`", "`config/ConfigFile.h:ConfigFile::Read`"),
               "Read not in the code")
        expect("a missing table", "# T\n", "no table under")
        INTERNAL = {("ZubUtils/config/ConfigFile.h", "kMaxShare"): "a test"}
        share_row = next(l for l in good_table.split("\n") if "kMaxShare" in l)
        expect("an internal constant", good_table.replace(share_row + "\n", ""), None)
        expect("an internal constant in the table too", good_table, "both in the table")
        expect("an internal constant gone", good_table.replace(share_row + "\n", ""), "INTERNAL lists kMaxShare",
               header.replace("kMaxShare", "kShare"))
        INTERNAL = {}
        expect("an expression it cannot evaluate", good_table.replace("| 4 MiB |", "| `sizeof(Entry)` |"), None,
            header.replace("MAX_BYTES * 4", "sizeof(Entry)"))
        expect("an expression it cannot evaluate, not written", good_table, "write its expression `sizeof(Entry)`",
               header.replace("MAX_BYTES * 4", "sizeof(Entry)"))
        expect("an expression for a constant it can evaluate", good_table.replace("| 4 MiB |", "| `MAX_BYTES * 4` |"),
               'write "4 MiB"')
        expect("a count written out", good_table.replace("| 4 MiB |", "| 4 194 304 bytes |"), None)
        expect("a wildcard path", good_table.replace("`ConfigFile.h`", "`config/Config*.*`"), None)
        expect("a wildcard path that matches nothing", good_table.replace("`ConfigFile.h`", "`config/Cx*.*`"),
               "names no file or folder")
    finally:
        NAMED_BOUNDS, INTERNAL, BOUND_FOLDERS = saved
    for f in failures:
        print("FAIL:", f)
    print("self-test: %s" % ("failed" if failures else "passed"))
    return 1 if failures else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
    faults = check(root)
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
