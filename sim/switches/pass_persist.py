#!/usr/bin/env python3
"""Data script of one simulated switch, for one MIB root.

snmpd runs one of these per root (pass_persist -p 1 ROOT python3 THIS DIR
ROOT) and speaks its pass_persist protocol on standard input and output:
"PING" before each command (answered "PONG"), then "get" or "getnext" and an
OID line, or "set", an OID line, a "TYPE VALUE" line and an empty line.
Answers are three lines (OID, type word, value) or "NONE" (noSuchInstance);
a SET is answered "DONE" or an error word such as "not-writable". snmpd asks
"get" for every instance before it SETs it, so a SET only comes for an
instance this script answers.

DIR/mib.txt holds the switch's objects, one "OID TYPE VALUE" line each
(README.md); this process serves those under ROOT. SETs change what later
reads give, as a switch would (see README.md for the side effects). Each
get is logged to DIR/gets.log as "GET OID", each set to DIR/sets.log as
"SET OID TYPE VALUE" exactly as snmpd sent it; one write per line in
append mode, so the three processes of a switch never mix their lines.

DIR/control, re-read whenever it changes, holds faults, one per line:
  delay-ms N           wait N ms before each answer
  set-error OID WORD   a SET at or under OID is answered WORD
  missing OID          objects at or under OID are not there
"""

import bisect
import os
import sys
import time

INTEGER_TYPES = ("integer", "gauge", "counter", "counter64", "timeticks")
OCTET_TYPES = ("string", "octet")
SET_ERRORS = ("not-writable", "wrong-type", "wrong-length", "wrong-value", "inconsistent-value")

IF_ENTRY = (1, 3, 6, 1, 2, 1, 2, 2, 1)
IB = (1, 3, 6, 1, 3, 117, 1)
VENDOR = (1, 3, 6, 1, 4, 1, 6203, 1)
PORT_WIDTH_ENABLED = IB + (4, 1, 1, 11)
PORT_WIDTH_SUPPORTED = IB + (4, 1, 1, 12)
COUNTER_ENTRY = VENDOR + (17, 1, 2, 1)
COUNTER_CONFIG = VENDOR + (17, 1, 1, 1)
IDENTIFY_ACTION = VENDOR + (9, 3, 5, 0)
IDENTIFY_RESULT = VENDOR + (9, 3, 6, 0)
TRAP_RECEIVER = VENDOR + (1, 3, 1, 1)
PARTITION_ENTRY = IB + (15, 1, 1)
PARTITION_CONFIG = IB + (15, 2)
PARTITION_ELEMENT_SIZE = 10

ROW_ACTIVE, ROW_NOT_READY, ROW_CREATE_AND_GO, ROW_DESTROY = 1, 3, 4, 6
DIAG_RESET_PORT = 2


def parse_oid(text):
    text = text.strip()
    if text.startswith("."):
        text = text[1:]
    parts = text.split(".")
    if len(parts) < 2 or len(parts) > 128 or not all(p.isdigit() for p in parts):
        raise ValueError("bad OID " + text)
    return tuple(int(p) for p in parts)


def oid_text(oid):
    return "." + ".".join(str(s) for s in oid)


def unquote(text):
    """The text between double quotes, \\" and \\\\ escaped inside."""
    if len(text) < 2 or not text.endswith('"'):
        raise ValueError("no closing quote")
    out = bytearray()
    i = 1
    while i < len(text) - 1:
        c = text[i]
        if c == "\\" and i + 2 < len(text) and text[i + 1] in '"\\':
            i += 1
            c = text[i]
        elif c == '"':
            raise ValueError("a quote inside the value")
        out += c.encode("latin-1")
        i += 1
    return bytes(out)


def hex_bytes(text):
    if text.startswith('"'):
        text = unquote(text).decode("latin-1")
    return bytes.fromhex(text.replace(" ", "").replace("\t", ""))


def parse_value(typeword, text):
    """A value of a mib.txt line (or a mib line of the fabric)."""
    if typeword in INTEGER_TYPES:
        return int(text)
    if typeword == "string":
        return unquote(text) if text.startswith('"') else text.encode("latin-1")
    if typeword == "octet":
        return hex_bytes(text)
    if typeword == "objectid":
        return parse_oid(text)
    if typeword in ("noSuchObject", "noSuchInstance", "endOfMibView"):
        return None
    raise ValueError("unknown type " + typeword)


def load_mib(path, root):
    objects = {}
    with open(path, "rb") as f:
        for number, raw in enumerate(f, 1):
            line = raw.decode("latin-1").rstrip("\r\n").strip(" \t")
            if not line or line.startswith("#"):
                continue
            fields = line.split(None, 2)
            try:
                oid = parse_oid(fields[0])
                typeword = fields[1] if len(fields) > 1 else ""
                value = parse_value(typeword, fields[2] if len(fields) > 2 else "")
            except (ValueError, IndexError) as e:
                raise SystemExit("%s:%d: %s" % (path, number, e))
            if oid[: len(root)] == root:
                objects[oid] = (typeword, value)
    return objects


class Control:
    """The fault file, re-read when it changes."""

    def __init__(self, path):
        self.path = path
        self.stamp = None
        self.delay_ms = 0
        self.set_errors = []
        self.missing = []

    def refresh(self):
        try:
            st = os.stat(self.path)
            stamp = (st.st_ino, st.st_size, st.st_mtime_ns)
        except FileNotFoundError:
            stamp = None
        if stamp == self.stamp:
            return
        self.stamp = stamp
        self.delay_ms, self.set_errors, self.missing = 0, [], []
        if stamp is None:
            return
        try:
            with open(self.path, encoding="latin-1") as f:
                lines = f.read().splitlines()
        except OSError:
            return
        for line in lines:
            words = line.split()
            try:
                if not words or words[0].startswith("#"):
                    continue
                if words[0] == "delay-ms" and len(words) == 2:
                    self.delay_ms = int(words[1])
                elif words[0] == "set-error" and len(words) == 3 and words[2] in SET_ERRORS:
                    self.set_errors.append((parse_oid(words[1]), words[2]))
                elif words[0] == "missing" and len(words) == 2:
                    self.missing.append(parse_oid(words[1]))
                else:
                    raise ValueError("bad control line")
            except ValueError:
                sys.stderr.write("pass_persist: %s: ignored: %s\n" % (self.path, line))

    def is_missing(self, oid):
        return any(oid[: len(m)] == m for m in self.missing)

    def set_error(self, oid):
        for prefix, word in self.set_errors:
            if oid[: len(prefix)] == prefix:
                return word
        return None


class Switch:
    def __init__(self, directory, root):
        self.root = root
        self.objects = load_mib(os.path.join(directory, "mib.txt"), root)
        self.keys = sorted(self.objects)
        self.control = Control(os.path.join(directory, "control"))
        self.gets = self._open_log(os.path.join(directory, "gets.log"))
        self.sets = self._open_log(os.path.join(directory, "sets.log"))
        self.counter_reset = {}  # configuration row -> (guid, port) set before the action
        self.partition_action = False

    @staticmethod
    def _open_log(path):
        return os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT | os.O_CLOEXEC, 0o644)

    @staticmethod
    def log(fd, line):
        os.write(fd, line + b"\n")

    # --- the objects ---

    def put(self, oid, typeword, value):
        if oid not in self.objects:
            bisect.insort(self.keys, oid)
        self.objects[oid] = (typeword, value)

    def drop(self, oid):
        if oid in self.objects:
            del self.objects[oid]
            del self.keys[bisect.bisect_left(self.keys, oid)]

    def value(self, oid, default=None):
        entry = self.objects.get(oid)
        return default if entry is None else entry[1]

    def served(self, oid):
        entry = self.objects.get(oid)
        return entry is not None and entry[1] is not None and not self.control.is_missing(oid)

    def get(self, oid):
        if self.served(oid):
            return self.objects[oid]
        trap_row = self.trap_receiver_row(oid)
        if trap_row is not None and oid[len(TRAP_RECEIVER)] in (5, 6):
            # An absent receiver row: answered, so that its creating SET reaches this script.
            return ("integer", ROW_NOT_READY if oid[len(TRAP_RECEIVER)] == 5 else 0)
        return None

    def getnext(self, oid):
        i = bisect.bisect_right(self.keys, oid)
        while i < len(self.keys):
            key = self.keys[i]
            if key[: len(self.root)] != self.root:
                return None
            if self.served(key):
                return key
            i += 1
        return None

    # --- SETs and what they change ---

    @staticmethod
    def trap_receiver_row(oid):
        """The address of a trap-receiver column instance, or None."""
        n = len(TRAP_RECEIVER)
        if len(oid) == n + 5 and oid[:n] == TRAP_RECEIVER and all(0 <= s <= 255 for s in oid[n + 1 :]):
            return oid[n + 1 :]
        return None

    def set(self, oid, typeword, text):
        error = self.control.set_error(oid)
        if error is not None:
            return error
        if typeword in INTEGER_TYPES:
            try:
                value = int(text)
            except ValueError:
                return "wrong-value"
        elif typeword in OCTET_TYPES:
            # snmpd puts the bytes between double quotes, unescaped.
            if len(text) < 2 or text[0] != '"' or text[-1] != '"':
                return "wrong-value"
            inner = text[1:-1]
            try:
                value = bytes.fromhex(inner) if typeword == "octet" else inner.encode("latin-1")
            except ValueError:
                return "wrong-value"
        elif typeword == "objectid":
            try:
                value = parse_oid(text)
            except ValueError:
                return "wrong-value"
        else:
            return "wrong-type"

        row = self.trap_receiver_row(oid)
        if row is not None and not self.served(oid):
            return self.set_trap_receiver(oid, row, typeword, value)
        if not self.served(oid):
            return "not-writable"
        stored = self.objects[oid][0]
        if stored != typeword and not (stored in OCTET_TYPES and typeword in OCTET_TYPES):
            return "wrong-type"
        if row is not None:
            return self.set_trap_receiver(oid, row, stored, value)
        self.put(oid, stored, value)
        self.after_set(oid, value)
        return "DONE"

    def set_trap_receiver(self, oid, row, typeword, value):
        if typeword != "integer":
            return "wrong-type"
        status = TRAP_RECEIVER + (5,) + row
        events = TRAP_RECEIVER + (6,) + row
        if oid == status:
            if value == ROW_CREATE_AND_GO:
                self.put(status, "integer", ROW_ACTIVE)
                if events not in self.objects:
                    self.put(events, "integer", 1)
            elif value == ROW_DESTROY:
                self.drop(status)
                self.drop(events)
            elif status in self.objects and value in (1, 2):
                self.put(status, "integer", value)
            else:
                return "inconsistent-value"
            return "DONE"
        if status not in self.objects:
            return "inconsistent-value"
        self.put(events, "integer", value)
        return "DONE"

    def after_set(self, oid, value):
        n = len(PORT_WIDTH_ENABLED)
        if oid[:n] == PORT_WIDTH_ENABLED and value == 255:
            # 255: every width the port supports.
            supported = self.value(PORT_WIDTH_SUPPORTED + oid[n:])
            if supported is not None:
                self.put(oid, "integer", supported)
        n = len(COUNTER_CONFIG)
        if oid[:n] == COUNTER_CONFIG and len(oid) > n:
            prefix = oid[n + 1 :]
            guid, port = self.counter_reset.get(prefix, (None, None))
            if oid[n] == 3:
                guid = value
            elif oid[n] == 4:
                port = value
            elif oid[n] == 5 and value == DIAG_RESET_PORT and guid is not None and port is not None:
                self.reset_counters(prefix + tuple(guid) + (port,))
            self.counter_reset[prefix] = (guid, port)
        if oid == IDENTIFY_ACTION:
            # The identify test runs while its action is 1.
            self.put(IDENTIFY_RESULT, "integer", 2 if value == 1 else 1)
        if oid[: len(PARTITION_CONFIG)] == PARTITION_CONFIG and oid[len(PARTITION_CONFIG)] == 3:
            self.partition_action = True

    def reset_counters(self, index):
        for column in range(5, 21):
            oid = COUNTER_ENTRY + (column,) + index
            if oid in self.objects:
                self.put(oid, self.objects[oid][0], 0)

    def apply_partition_action(self):
        """The configuration group's action, once all of its SET has come."""
        self.partition_action = False
        config = lambda sub, default: self.value(PARTITION_CONFIG + (sub, 0), default)
        prefix = tuple(config(1, b"")[:8])
        key = int.from_bytes(config(2, b""), "big") & 0xFFFF
        action = config(3, 0)
        if len(prefix) != 8:
            return
        index = prefix + (key >> 8, key & 0xFF, 1)
        column = lambda c: PARTITION_ENTRY + (c,) + index
        exists = column(1) in self.objects
        if action == 2 and not exists:
            rows = sum(1 for k in self.keys if k[: len(PARTITION_ENTRY) + 1] == PARTITION_ENTRY + (1,))
            self.put(column(1), "octet", bytes(prefix))
            self.put(column(2), "integer", key)
            self.put(column(3), "integer", rows + 1)
            self.put(column(4), "octet", b"")
            self.put(column(5), "integer", 0)
            self.put(column(6), "integer", PARTITION_ELEMENT_SIZE)
        elif action == 3 and exists:
            for c in range(1, 7):
                self.drop(column(c))
        elif action in (4, 5) and exists:
            guid = bytes(config(5, b""))[:8].rjust(8, b"\0")
            port = config(6, 0) & 0xFF
            vector = self.value(column(4), b"")
            entries = [vector[i : i + PARTITION_ELEMENT_SIZE] for i in range(0, len(vector), PARTITION_ELEMENT_SIZE)]
            entries = [e for e in entries if e[:9] != guid + bytes([port])]
            if action == 4:
                entries.append(guid + bytes([port, config(7, 2) & 0xFF]))
            vector = b"".join(entries)
            self.put(column(4), "octet", vector)
            self.put(column(5), "integer", len(vector))


def answer_value(typeword, value):
    if typeword in INTEGER_TYPES:
        return typeword, str(value).encode()
    if typeword == "objectid":
        return typeword, oid_text(value).encode()
    if typeword == "string" and b"\n" not in value and b"\r" not in value:
        return typeword, value
    return "octet", " ".join("%02x" % b for b in value).encode()


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: pass_persist.py DIR ROOT\n")
        return 2
    switch = Switch(sys.argv[1], parse_oid(sys.argv[2]))
    stdin = sys.stdin.buffer
    stdout = sys.stdout.buffer

    def reply(*lines):
        stdout.write(b"".join(line + b"\n" for line in lines))
        stdout.flush()

    while True:
        raw = stdin.readline()
        if not raw:
            return 0
        command = raw.strip().decode("latin-1")
        if command == "PING":
            reply(b"PONG")
            continue
        if command not in ("get", "getnext", "set"):
            continue  # the empty line after a set
        oid_line = stdin.readline().strip()
        value_line = stdin.readline().rstrip(b"\r\n") if command == "set" else b""
        switch.control.refresh()
        if switch.control.delay_ms > 0:
            time.sleep(switch.control.delay_ms / 1000.0)
        try:
            oid = parse_oid(oid_line.decode("latin-1"))
        except ValueError:
            reply(b"NONE" if command != "set" else b"not-writable")
            continue
        if command == "set":
            switch.log(switch.sets, b"SET " + oid_line + b" " + value_line)
            typeword, _, text = value_line.decode("latin-1").partition(" ")
            reply(switch.set(oid, typeword, text).encode())
            continue
        if command == "getnext":
            if switch.partition_action:
                switch.apply_partition_action()
            oid = switch.getnext(oid)
            entry = switch.objects[oid] if oid is not None else None
        else:
            switch.log(switch.gets, b"GET " + oid_line)
            entry = switch.get(oid)
        if entry is None:
            reply(b"NONE")
            continue
        typeword, value = answer_value(*entry)
        reply(oid_text(oid).encode(), typeword.encode(), value)


if __name__ == "__main__":
    sys.exit(main())
