#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets (tests/fuzz/corpus/<target>/)
from the valid inputs the tests use: golden datagrams and frames, the
offline and handshake messages, link policies, configuration tables.
Run it again after changing an input layout; the files are checked in."""

import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


class Provider:
    """Builds bytes the way the targets' FuzzedDataProvider reads them:
    byte blocks from the front, numbers from the back."""

    def __init__(self):
        self.front = bytearray()
        self.back = bytearray()  # in the order they are consumed

    def number(self, value, low, high):
        span = high - low
        value -= low
        digits = []
        offset = 0
        while offset < 64 and (span >> offset) > 0:
            digits.append(0)
            offset += 8
        for i in range(len(digits)):
            digits[len(digits) - 1 - i] = (value >> (8 * i)) & 0xFF
        self.back += bytes(digits)
        return self

    def block(self, data):
        self.front += data
        return self

    def data(self):
        return bytes(self.front) + bytes(reversed(self.back))


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def hexbytes(text):
    return bytes.fromhex(text.replace(" ", ""))


# Protobuf wire encoding, as much as the frames need.
def varint(value):
    out = bytearray()
    while True:
        low = value & 0x7F
        value >>= 7
        if value:
            out.append(low | 0x80)
        else:
            out.append(low)
            return bytes(out)


def field_varint(number, value):
    return varint(number << 3) + varint(value)


def field_bytes(number, data):
    if isinstance(data, str):
        data = data.encode()
    return varint((number << 3) | 2) + varint(len(data)) + data


def field_fixed32(number, value):
    return varint((number << 3) | 5) + struct.pack("<I", value)


def field_fixed64(number, value):
    return varint((number << 3) | 1) + struct.pack("<Q", value)


def frame(sort, type_, content=b"", oseq=None, rseq=None, code=None, description=None, retry=None):
    header = field_varint(1, sort) + field_varint(2, type_)
    if content:
        header += field_varint(3, len(content))
    if oseq is not None:
        header += field_varint(4, oseq)
    if rseq is not None:
        header += field_varint(100, rseq)
    if code is not None:
        header += field_varint(101, code)
    if description is not None:
        header += field_bytes(102, description)
    if retry is not None:
        header += field_varint(103, retry)
    return struct.pack(">H", len(header)) + header + content


# The golden frames of tests/support/ZubPbGolden.cpp.
GOLDEN_FRAMES = {
    "request_without_content": "0006 0803 1001 2001",
    "request_with_content": "0008 0807 1002 1805 2002 0DD2040000",
    "response_200": "0007 0803 1001 A00601",
    "response_200_content": "0009 0803 1001 1805 A00604 0A03746F6B",
    "response_503_retry": "0015 0802 1003 A00605 A806F703 B2060462757379 B80600",
    "response_501": "000B 0809 1008 A00609 A806F503",
    "response_302": "000B 0803 1001 A00601 A806AE02",
    "response_code_0": "000A 0803 1001 A00601 A80600",
    "adhoc_content": "0006 0806 1001 1802 0801",
    "adhoc_empty": "0004 0803 1003",
}

# What the desktop client sends to the overlay's handlers.
ACHIEVEMENT = (field_fixed64(1, 77) + field_bytes(2, "first_blood") + field_bytes(3, "First blood")
               + field_bytes(4, "Win once") + field_bytes(5, "https://example.invalid/l.png")
               + field_bytes(6, "https://example.invalid/u.png") + field_varint(7, 1)
               + field_fixed64(8, 1700000000))
CLIENT_FRAMES = {
    "shutdown": frame(3, 3),
    "achievement": frame(3, 4, ACHIEVEMENT),
    "invitation": frame(6, 2, field_bytes(1, "connect:1.2.3.4")),
    "web_page": frame(6, 4, field_bytes(1, "https://example.invalid/page")),
    "disable_popups": frame(6, 6, field_bytes(1, "friends") + field_bytes(1, "chat")),
    "frontend_init_data": frame(7, 1, field_fixed32(1, 3) + field_bytes(2, '{"user":"a"}')),
    "client_to_overlay": frame(7, 6, field_fixed32(1, 9) + field_bytes(2, "hello"), oseq=4),
    "topic_message": frame(2, 5, field_bytes(1, "news") + field_bytes(2, "{}") + field_varint(3, 5)
                           + field_varint(4, 1)),
    # Answers to the session's first four requests (ids 1 to 4).
    "access_token_response": frame(3, 2, field_bytes(1, "token"), rseq=1),
    "access_token_refused": frame(3, 2, rseq=1, code=401, description="expired"),
    "subscribe_response": frame(2, 4, field_bytes(1, "ok"), rseq=2),
    "frontend_init_data_response": frame(7, 3, field_bytes(1, '{"a":1}'), rseq=3),
    "error_response": frame(7, 3, rseq=3, code=503, description="busy", retry=2),
    "overlay_to_client_response": frame(7, 5, field_bytes(1, "answer"), rseq=4),
}


def zubpb_seeds():
    for name, text in GOLDEN_FRAMES.items():
        write("zubpb_frame", name, hexbytes(text))
    for name, data in CLIENT_FRAMES.items():
        write("zubpb_frame", name, data)
    for name, text in GOLDEN_FRAMES.items():
        write("overlay_session", "golden_" + name, hexbytes(text))
    for name, data in CLIENT_FRAMES.items():
        write("overlay_session", name, data)
    write("overlay_session", "all_in_one",
          b"".join(CLIENT_FRAMES[n] for n in sorted(CLIENT_FRAMES) if n != "shutdown"))
    write("overlay_session", "cut_frame", CLIENT_FRAMES["achievement"][:20])


# The datagram marker of offline messages.
MARKER = bytes([0x00, 0xFF, 0xFF, 0x00, 0xFE, 0xFE, 0xFE, 0xFE, 0xFD, 0xFD, 0xFD, 0xFD, 0x12, 0x34, 0x56, 0x78])
ID = {
    "CONNECTED_PING": 0, "OFFLINE_PING": 1, "OFFLINE_PING_IF_ACCEPTING": 2, "CONNECTED_PONG": 3,
    "OPEN_CONNECTION_REQUEST_1": 5, "OPEN_CONNECTION_REPLY_1": 6, "OPEN_CONNECTION_REQUEST_2": 7,
    "OPEN_CONNECTION_REPLY_2": 8, "CONNECTION_REQUEST": 9, "OUT_OF_BAND": 13,
    "CONNECTION_REQUEST_ACCEPTED": 16, "FAILED_CONNECTION_ATTEMPT": 17, "ALREADY_CONNECTED": 18,
    "NEW_INCOMING_CONNECTION": 19, "NO_FREE_INCOMING_CONNECTIONS": 20, "DISCONNECTION_NOTIFICATION": 21,
    "BANNED": 23, "PROTOCOL_MISMATCH": 25, "IP_RECENTLY_CONNECTED": 26, "OFFLINE_PONG": 28,
}


def be(value, size):
    return value.to_bytes(size, "big")


def address(ip, port):
    parts = bytes(255 - int(p) for p in ip.split("."))
    return bytes([4]) + parts + be(port, 2)


class Bits:
    """Bit-stream writing: bits from the most significant end of each byte."""

    def __init__(self):
        self.bits = []

    def bit(self, value):
        self.bits.append(1 if value else 0)
        return self

    def align(self):
        while len(self.bits) % 8:
            self.bits.append(0)
        return self

    def raw(self, data):
        for byte in data:
            for i in range(8):
                self.bit((byte >> (7 - i)) & 1)
        return self

    def aligned(self, data):
        return self.align().raw(data)

    def data(self):
        self.align()
        return bytes(int("".join(map(str, self.bits[i:i + 8])), 2) for i in range(0, len(self.bits), 8))


def peer_seeds(ids):
    guid = be(0x0102030405060708, 8)
    offline = {
        "ping": bytes([ids["OFFLINE_PING"]]) + be(1, 8) + MARKER + guid,
        "ping_if_accepting": bytes([ids["OFFLINE_PING_IF_ACCEPTING"]]) + be(2, 8) + MARKER + guid,
        "pong": bytes([ids["OFFLINE_PONG"]]) + be(3, 8) + guid + MARKER + b"hello",
        "out_of_band": bytes([ids["OUT_OF_BAND"]]) + be(99, 8) + MARKER + b"payload",
        "refusal": bytes([ids["NO_FREE_INCOMING_CONNECTIONS"]]) + MARKER + be(55, 8),
        "banned": bytes([ids["BANNED"]]) + MARKER + be(55, 8),
        "protocol_mismatch": bytes([ids["PROTOCOL_MISMATCH"], 6]) + MARKER + be(55, 8),
        # Version 6, a handshake id, then padding that gives the probe its size.
        "request_1": Bits().raw(bytes([ids["OPEN_CONNECTION_REQUEST_1"]])).aligned(MARKER).raw(bytes([6]))
                     .bit(1).aligned(bytes(64)).bit(1).raw(be(0x1234567890ABCDEF, 8)).data().ljust(500, b"\0"),
        "reply_1": bytes([ids["OPEN_CONNECTION_REPLY_1"]]) + MARKER + guid + bytes([0]) + be(1400, 2),
        "request_2": Bits().raw(bytes([ids["OPEN_CONNECTION_REQUEST_2"]])).aligned(MARKER)
                     .raw(address("127.0.0.1", 1) + be(1000, 2) + guid).bit(1).raw(be(42, 8)).data(),
        "reply_2": bytes([ids["OPEN_CONNECTION_REPLY_2"]]) + MARKER + guid + address("10.1.2.3", 5000)
                   + be(1400, 2) + bytes([0]),
    }
    connected = {
        "connected_ping": bytes([ids["CONNECTED_PING"]]) + be(1000, 8),
        "connected_pong": bytes([ids["CONNECTED_PONG"]]) + be(1000, 8) + be(1001, 8),
        "connection_request": bytes([ids["CONNECTION_REQUEST"]]) + guid + be(1000, 8) + bytes([0]),
        "new_incoming": bytes([ids["NEW_INCOMING_CONNECTION"]]) + address("127.0.0.1", 1)
                        + address("10.1.2.4", 6000) * 10 + be(1000, 8) + be(1001, 8),
        "accepted": bytes([ids["CONNECTION_REQUEST_ACCEPTED"]]) + address("10.1.2.4", 6000) + be(0, 2)
                    + address("127.0.0.1", 1) * 10 + be(1000, 8) + be(1001, 8),
        "disconnection": bytes([ids["DISCONNECTION_NOTIFICATION"]]),
        "user_message": bytes([134]) + b"user data",
    }
    def datagram(p, source, data):
        p.number(0, 0, 4).number(source, 0, 1).number(len(data), 1, 600).block(data)

    def message(p, source, data, reliability=2):
        p.number(2, 0, 4).number(source, 0, 1).number(len(data), 1, 400).block(data).number(reliability, 0, 4)

    def cycle(p, ms):
        p.number(3, 0, 4).number(ms, 0, 3000)

    for mode in range(4):
        for name, data in offline.items():
            p = Provider().number(mode, 0, 3)
            datagram(p, 0, data)
            cycle(p, 50)
            write("rudp_peer", "%s_mode%d" % (name, mode), p.data())
        for name, data in connected.items():
            p = Provider().number(mode, 0, 3)
            message(p, 1, data)
            cycle(p, 50)
            write("rudp_peer", "%s_mode%d" % (name, mode), p.data())
    # Exchanges with the unconnected address, each step followed by a cycle:
    # ("d", datagram), ("m", message through its layer), ("c", password):
    # this peer connects to it.
    exchanges = {
        "handshake": [("d", offline["request_1"]), ("d", offline["request_2"]),
                      ("m", connected["connection_request"]), ("m", connected["new_incoming"])],
        "connect": [("c", b"pw"), ("d", offline["reply_1"]), ("d", offline["reply_2"]),
                    ("m", connected["accepted"])],
        "connect_refused": [("c", b""), ("d", offline["refusal"])],
    }
    for name, steps in exchanges.items():
        p = Provider().number(0, 0, 3)
        for kind, data in steps:
            if kind == "d":
                datagram(p, 0, data)
            elif kind == "m":
                message(p, 0, data)
            else:
                p.number(4, 0, 4).block(data + b"\\x")
            cycle(p, 10)
        write("rudp_peer", name, p.data())


def rudp_wire_seeds():
    datagrams = {
        "data_header": "98 03 02 01",
        "nak_five": "A0 00 01 01 05 00 00",
        "ack_run": "C0 00 01 00 05 00 00 09 00 00",
        "ack_with_as": "E0 41 20 00 00 00 01 01 07 00 00",
    }
    for name, text in datagrams.items():
        write("rudp_wire", "datagram_" + name, hexbytes(text) + bytes([5]))
    # Reads: every kind once over bytes of a golden address and a string.
    ops = bytes(range(24))
    stream = address("1.2.3.4", 0x1234) + be(5, 2) + b"hello" + bytes(range(64))
    write("rudp_wire", "reads", Provider().number(0, 0, 5).number(len(ops), 0, 64).block(ops + stream).data())
    for mode, name in ((1, "round_trip"), (2, "compressor"), (3, "huffman")):
        write("rudp_wire", name, bytes((i * 37 + mode) & 0xFF for i in range(200)) + bytes([mode]))
    for compressed in (0, 1):
        p = Provider().number(4, 0, 5).block(b"Hello, world! \\x").number(compressed, 0, 1)
        write("rudp_wire", "string_%d" % compressed, p.data() + b"\x05\x00abcde")


# PacketReliability values and the targets' channel table.
KINDS = range(8)


def reliability_seeds():
    def start(seed, mtu_index, forged, policy):
        p = Provider().number(seed, 0, 2**32 - 1).number(mtu_index, 0, 2).number(forged, 0, 7)
        for _ in range(2):
            drop, duplicate, reorder, cut = policy
            p.number(drop, 0, 40).number(duplicate, 0, 30).number(reorder, 0, 40).number(cut, 0, 10)
        return p

    def message(p, kind, channel, length, priority=1, large=False):
        p.number(0, 0, 255).number(kind, 0, 7).number(channel, 0, 3).number(0 if large else 1, 0, 15)
        if large:
            p.number(length, 1000, 12000)
        else:
            p.number(length, 4, 300)
        p.number(priority, 0, 3)

    def step(p, ms):
        p.number(3, 0, 255).number(ms, 1, 200)

    # The link of the delivery tests: 10% lost, 5% twice, 10% late, cut ACKs.
    for seed, mtu in ((1, 2), (7, 0), (42, 1)):
        p = start(seed, mtu, 1, (10, 5, 10, 5))
        for round_ in range(6):
            for kind in KINDS:
                message(p, kind, (round_ + kind) % 4, 20 + kind * 5, priority=kind % 4)
            step(p, 10)
        message(p, 3, 2, 10000, large=True)
        message(p, 0, 1, 3000, large=True)
        step(p, 10)
        write("reliability", "mixed_seed%d" % seed, p.data())
    p = start(3, 2, 1, (0, 0, 0, 0))
    for kind in KINDS:
        message(p, kind, 0, 40)
    step(p, 10)
    write("reliability", "clean_link", p.data())
    p = start(5, 0, 0, (20, 10, 20, 0))
    for i in range(3):
        p.number(2, 0, 255).number(16, 1, 64).block(hexbytes("84 00 00 00 40 00 28 00 00 00") + bytes(6))
        message(p, 2, 0, 10)
        step(p, 5)
    write("reliability", "forged", p.data())


INI_FILES = {
    "plain": "[DEFAULT]\nkey = value\nother: 2\n# comment\n; comment\n[Logging]\nappenders = a\n",
    "continued": "[Section]\nlist = one\n    two\n    three\nempty =\n",
    "bases": "[INHERIT]\nconfig.bases = a, b\nconfig.base.a.filename = a.ini\nconfig.base.b.filename = b.ini\n"
             "[DEFAULT]\nkey = main\n\0[DEFAULT]\nkey = a\nfrom_a = 1\n\0[DEFAULT]\nfrom_b = 2\n",
    "cycle": "[INHERIT]\nconfig.bases = a\nconfig.base.a.filename = a.ini\n\0"
             "[INHERIT]\nconfig.bases = m\nconfig.base.m.filename = main.ini\n",
}
JSON_FILES = {
    "bases": '{"bases": ["a.json", "b.json"], "content": {"x": 1, "gone": null, "s": "t"}}\0'
             '{"content": {"gone": 2, "y": [1, 2], "x": 5}}\0{"bases": [], "content": {"z": {"a": true}}}',
    "cycle": '{"bases": ["a.json"], "content": {}}\0{"bases": ["main.json"], "content": {"q": 1}}',
    "no_content": '{"bases": ["a.json"]}\0{"content": {"k": "v"}}',
}
VALUES = ('{"u8": 255, "u8over": 256, "neg": -1, "i32": 2147483647, "i32over": 2147483648,'
          ' "u64": 18446744073709551615, "i64min": -9223372036854775808, "real": 1.5, "whole": 3.0,'
          ' "big": 1e300, "small": 1e-300, "s": "text", "b": true, "n": null, "a": [1, -2, 70000],'
          ' "o": {"f": 3.4028235e38, "g": 3.5e38}}')
# Configurations of the logging tests ($DIR as the "{dir}" token).
CONSOLE = '{"level": "info", "type": "console", "colors": true}'
CHECKER = '{"checking_window": "1 s", "start_blocking_level": 10, "stop_blocking_level": 5}'
LOGGING_JSON = {
    "appenders": '{"logging_appenders": [' + CONSOLE + ', {"level": "trace", "type": "stderr", "colors": false,'
                 ' "allow_raw_data": true, "cache": false}, {"level": "debug", "type": "file",'
                 ' "filename": "{dir}/f-{pid}.log", "truncate": true, "cache": false}, {"level": "info",'
                 ' "type": "rotating_file", "filename": "{dir}/r.log", "size_threshold": 100, "max_count": 3},'
                 ' {"level": "warning", "type": "syslog", "address": "127.0.0.1", "port": 5514}]}',
    "addition": '{"logging_appenders_addition": [' + CONSOLE + '], "logging_appenders": null}',
    "throttling": '{"logging_throttling": [' + CHECKER + '], "logging_throttling_addition": [' + CHECKER + '],'
                  ' "logging_appenders_addition": [{"level": "info", "type": "stdout", "colors": true,'
                  ' "throttling": [' + CHECKER + ']}]}',
    "filters": '{"logging_filters": {"positive": [{"context": "a", "message": "[z-a]"}],'
               ' "negative": [{"level": "debug"}]}, "logging_filters_addition": {"positive": []},'
               ' "logging_appenders_addition": [{"level": "info", "type": "stdout", "colors": true,'
               ' "filters": {"negative": [{"message": "x"}]}}]}',
    "bad_appender": '{"logging_appenders": [' + CONSOLE + ', {"level": "info", "type": "syslog_local"}]}',
    "port_out_of_range": '{"logging_appenders": [{"level": "info", "type": "syslog", "address": "h",'
                         ' "port": 70000}]}',
    "mistyped": '{"logging_throttling": 5, "logging_filters": [], "logging_appenders": {}}',
    "tls": '{"logging_appenders": [{"level": "info", "type": "syslog_tls", "address": "127.0.0.1", "port": 1}]}',
}
# Filter patterns at their bounds (1 024 characters, groups 32 deep, numbers
# of 9 digits) and one past each; each file is past 4 096 bytes.
def criteria(patterns):
    return ", ".join('{"context": "%s"}' % p.replace("\\", "\\\\") for p in patterns)


LOGGING_JSON["filters_at_bounds"] = (
    '{"logging_filters": {"positive": [' + criteria(["a" * 1024, "(" * 32 + "x" + ")" * 32, "a{000000003}",
                                                       "(a)\\1\\<\\B", ".*" * 512, "x" * 1024])
    + ']}, "logging_filters_addition": {"negative": [' + criteria(["b" * 1024]) + ']}}')
LOGGING_JSON["filters_past_bounds"] = (
    '{"logging_filters": {"negative": [' + criteria(["a" * 1025, "(" * 33 + "x" + ")" * 33, "a{0000000003}",
                                                       "(a)\\0000000001", "c" * 4000]) + ']}}')
# Values made of continuation lines: the longest taken (64 KiB) and one past.
def continued(length):
    lines, total = [], 0
    while total < length:
        line = "v" * min(2000, length - total - (1 if lines else 0))
        total += len(line) + (1 if lines else 0)
        lines.append(line)
    return "[s]\nk = " + "\n    ".join(lines) + "\nnext = 1\n"


INI_FILES["longest_value"] = continued(65536)
INI_FILES["value_past_bound"] = continued(65537)

LOGGING_INI = {
    "appenders": "[DEFAULT]\nLogging.appenders = a , , b,\nLogging.Appender.a.level = INFO\n"
                 "Logging.Appender.a.type = console\nLogging.Appender.a.colors = TRUE\n"
                 "Logging.Appender.a.allowRawData = Yes\nLogging.Appender.a.cache = Off\n"
                 "Logging.Appender.b.level = ERROR\nLogging.Appender.b.type = file\n"
                 "Logging.Appender.b.filename = {dir}/b.log\nLogging.Appender.b.truncate = 0\n",
    "rotating_and_syslog": "[DEFAULT]\nLogging.appenders = r, s\nLogging.Appender.r.level = DEBUG\n"
                           "Logging.Appender.r.type = rotating_file\nLogging.Appender.r.filename = {dir}/r.log\n"
                           "Logging.Appender.r.sizeThreshold = 4096\nLogging.Appender.r.maxCount = 10\n"
                           "Logging.Appender.s.level = FATAL\nLogging.Appender.s.type = syslog\n"
                           "Logging.Appender.s.address = 127.0.0.1\nLogging.Appender.s.port = 6514\n",
    "key_missing": "[DEFAULT]\nLogging.appenders = a\nLogging.Appender.a.level = INFO\n",
    "no_group": "[DEFAULT]\nHttpClient.threadCount = 2\n",
}


LOGGING_INI["longest_value"] = continued(65536).replace("[s]", "[DEFAULT]").replace("k =", "Logging.appenders =")


def config_seeds():
    for name, text in INI_FILES.items():
        write("config", "ini_" + name, bytes([0]) + text.encode())
    for i in range(3):
        write("config", "ini_written_%d" % i, bytes([1]) + bytes((j * 53 + i * 7) & 0xFF for j in range(300)))
    for name, text in JSON_FILES.items():
        write("config", "json_" + name, bytes([2]) + text.encode())
    write("config", "values", bytes([3]) + VALUES.encode())
    for name, text in LOGGING_JSON.items():
        write("config", "logging_json_" + name, bytes([4]) + text.encode())
        write("config", "logging_json_tolerant_" + name, bytes([5]) + text.encode())
    for name, text in LOGGING_INI.items():
        write("config", "logging_ini_" + name, bytes([6]) + text.encode())
    p = Provider().number(2, 0, 5).block(b"{dir}").block(b"/x")
    write("config", "tokens", bytes([7]) + p.data() + b"{pid}-{temp}/{dir}{unknown}")


def regex_match_seeds():
    # A pattern and texts, their lengths read from the end (the pattern's last).
    cases = {
        "literal": ("abc", ["abc", "xabc"]),
        "escapes": ("\\<\\B.\\>", ["<->", "<a>"]),
        "back_reference": ("(a|b)\\1\\0", ["aa\0", "ab\0"]),
        "classes": ("[\\d\\s]+\\w*?\\b", ["1 a", "  "]),
        "quantifiers": ("(?:a{2,3}|b?)*c", ["aaac", "aabc"]),
        "lookahead": ("(?=.*x)(?!y).+", ["ax", "yx"]),
        "spaces_and_bytes": ("[\\b\\S]\\s\\q\xe9+", ["a\x0bq\xe9", "\x08 q\xe9\xe9"]),
        "counts": ("(?:a{10}){100}|b{1000}", ["a" * 16, "bb"]),
        # Wide: many places live at once.
        "word_edges": (".*\\bfoo\\b.*", ["a foo b", "afoo b"]),
        "nested_copies": ("(?:ab|c){2,9}\\B.*", ["ababcc", "ab-"]),
        "loops": ("(\\w+ ?)+: .*", ["Zub Pb: done", "a  b: c"]),
        # Shapes the standard engine is no reference for.
        "edge_in_lookahead": ("x(?=\\b)", ["x", "x-"]),
        "empty_iteration": ("(?:(?=\\s)|\\s){2}", [" ", "  "]),
        "empty_iteration_back_reference": ("(?:(?=(a*))\\1)*b", ["ab", "b"]),
    }
    # Malformed shapes the matcher refuses on its own reading, near ones it
    # takes.
    malformed = ["a{2,1}", "a{,3}", "a{1", "{1}", "[b-a]", "[\\d-z]", "[a-\\d]", "[\\w-a]", "[[:foo:]]",
                 "[[:alpha:]", "[\\1]", "(a)\\2", "\\1(a)", "\\8", "\\x4", "a|*", "(*)", "^*", "$*", "\\b*",
                 "(?=a)*", "[a--]", "[--a]", "[[.a.]-z]", "[a-[.z.]]", "(a\\1)"]
    for i, pattern in enumerate(malformed):
        cases["malformed_%02d" % i] = (pattern, ["a", "-"])
    for name, (pattern, texts) in cases.items():
        data = pattern.encode("latin-1") + b"".join(t.encode("latin-1") for t in texts)
        lengths = bytes([len(t) for t in reversed(texts)]) + bytes([len(pattern)])
        write("regex_match", name, data + lengths)


def secured_seeds():
    """rudp_secured: each datagram on the path takes an action (0 pass, 1
    drop, 2 cut, 3 flip a bit, 4 overwrite a field, 5 replay, 6 forge, 7
    send more, 8 advance the clock); an input that runs out passes the
    rest. Ranges that follow a datagram's size are taken for a typical one."""
    PASS, DROP, CUT, FLIP, OVERWRITE, REPLAY, FORGE, SEND, ADVANCE = range(9)

    def start(two_way):
        return Provider().number(1 if two_way else 0, 0, 255)

    def passes(p, count):
        for _ in range(count):
            p.number(PASS, 0, 8)
        return p

    # A plain data datagram with one user message, as an attacker without
    # the keys would send it.
    forged = bytes([0x80, 0, 0, 0, 0, 0, 0x28, 31]) + b"abcd"
    for two_way in (False, True):
        write("rudp_secured", "untouched_%d" % two_way, start(two_way).data())
        for before in (1, 3, 6, 10, 14):
            p = passes(start(two_way), before)
            p.number(FORGE, 0, 8).number(len(forged), 1, 600).block(forged)
            write("rudp_secured", "forge_after_%d_%d" % (before, two_way), p.data())
            p = passes(start(two_way), before)
            p.number(REPLAY, 0, 8).number(0, 0, 255)
            write("rudp_secured", "replay_after_%d_%d" % (before, two_way), p.data())
            p = passes(start(two_way), before)
            p.number(FLIP, 0, 8).number(100, 0, 8 * 140 - 1)
            write("rudp_secured", "flip_after_%d_%d" % (before, two_way), p.data())
            p = passes(start(two_way), before)
            p.number(CUT, 0, 8).number(20, 0, 140)
            write("rudp_secured", "cut_after_%d_%d" % (before, two_way), p.data())
            p = passes(start(two_way), before)
            p.number(OVERWRITE, 0, 8).number(22, 0, 140).number(32, 1, 96).block(bytes(range(32)))
            write("rudp_secured", "overwrite_after_%d_%d" % (before, two_way), p.data())
        p = passes(start(two_way), 10)
        p.number(SEND, 0, 8).number(0, 0, 1).number(4, 1, 4).number(0, 0, 4)
        p.number(ADVANCE, 0, 8).number(1500, 0, 3000)
        write("rudp_secured", "send_and_wait_%d" % two_way, p.data())


def main():
    for target in ("rudp_wire", "rudp_peer", "reliability", "zubpb_frame", "overlay_session", "config",
                   "rudp_secured", "regex_match"):
        shutil.rmtree(os.path.join(CORPUS, target), ignore_errors=True)
    rudp_wire_seeds()
    peer_seeds(ID)
    reliability_seeds()
    zubpb_seeds()
    config_seeds()
    secured_seeds()
    regex_match_seeds()


if __name__ == "__main__":
    main()
