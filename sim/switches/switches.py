#!/usr/bin/env python3
"""Launcher of the simulated switches: one net-snmp snmpd per switch of a
fabric file, each on its own address, serving what fabric_gen makes of the
fabric through pass_persist.py. A test rig: it runs only inside a network
namespace of its own, never on the host's network.

  switches.py up FABRIC --dir D [--communities R,W] [--fabric-gen PATH]
  switches.py down D
  switches.py fault D SW silent|resume|delay=MS|set-error=OID:WORD|missing=OID|clear
  switches.py trap D SW [--to A:P] OID [OID TYPE VALUE]...
  switches.py inform D SW [--to A:P] OID [OID TYPE VALUE]...

Everything goes under D (absolute, no blanks): D/SW/ holds each switch's
files (README.md), D/pids the processes started, D/communities the two
communities (mode 0600). Exit 0; 2 on a bad command line or fabric file
(nothing started); 1 when a switch does not come up (what was started is
stopped again) or a command fails.
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
SYS_OBJECT_ID = "1.3.6.1.2.1.1.2.0"
SYS_NAME = "1.3.6.1.2.1.1.5.0"
# The roots of the data scripts: one GETNEXT each starts them at once.
DATA_ROOTS = ("1.3.6.1.2.1.2.2", "1.3.6.1.3.117", "1.3.6.1.4.1.6203")
READY_WAIT_S = 10.0
STOP_WAIT_S = 5.0
DEFAULT_TRAP_TARGET = "127.0.0.1:162"


class Failure(Exception):
    def __init__(self, message, code=1):
        Exception.__init__(self, message)
        self.code = code


def usage(message):
    raise Failure(message + "\n" + __doc__.split("\n\n")[1], 2)


def tool_env(d, persist):
    env = dict(os.environ)
    env.update({"MIBS": "", "SNMPCONFPATH": d, "SNMP_PERSISTENT_DIR": persist})
    return env


def interfaces():
    with open("/proc/net/dev", encoding="latin-1") as f:
        return [line.split(":", 1)[0].strip() for line in f.read().splitlines()[2:] if ":" in line]


def check_private_network():
    """Refuses the host's network namespace: the one of process 1 or, where
    that cannot be read, any namespace with an interface besides lo."""
    try:
        mine = os.stat("/proc/self/ns/net")
        host = os.stat("/proc/1/ns/net")
        shared = (mine.st_dev, mine.st_ino) == (host.st_dev, host.st_ino)
    except PermissionError:
        shared = any(name != "lo" for name in interfaces())
    except OSError as e:
        raise Failure("cannot tell the network namespace (%s): refusing to start snmpd" % e, 2)
    if shared:
        raise Failure("refusing to start snmpd in the host's network namespace (use unshare -n)", 2)


def check_dir(d):
    d = os.path.abspath(d)
    if any(c.isspace() for c in d):
        usage("--dir must not hold blanks: " + d)
    return d


def read_communities(d):
    try:
        with open(os.path.join(d, "communities"), encoding="latin-1") as f:
            ro, _, rw = f.read().strip().partition(",")
    except OSError as e:
        raise Failure("%s: not up (%s)" % (d, e.strerror))
    return ro, rw


def write_private(path, text):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="latin-1") as f:
        f.write(text)
    os.chmod(path, 0o600)


def read_pids(d):
    """[(switch, pid, ip)] from D/pids; empty when there is none."""
    entries = []
    try:
        with open(os.path.join(d, "pids"), encoding="latin-1") as f:
            for line in f:
                words = line.split()
                if len(words) == 3 and words[1].isdigit():
                    entries.append((words[0], int(words[1]), words[2]))
    except FileNotFoundError:
        pass
    return entries


def our_snmpd(pid, d, sw):
    """True when pid is still the snmpd started for D/SW (not a reused pid)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
        with open("/proc/%d/stat" % pid, "rb") as f:
            state = f.read().rsplit(b")", 1)[1].split()[0]
    except OSError:
        return False
    conf = os.path.join(d, sw, "snmpd.conf").encode()
    return state != b"Z" and conf in args and any(a.endswith(b"snmpd") for a in args)


def group_alive(pgid):
    """True while a live (not zombie) process of the group remains."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry, "rb") as f:
                fields = f.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != b"Z" and int(fields[2]) == pgid:
            return True
    return False


def stop(entries, d):
    """SIGCONT, SIGTERM, then SIGKILL after 5 s, to the process group of each
    snmpd started here (it and its data scripts), and only to those."""
    groups = []
    for sw, pid, _ in entries:
        if our_snmpd(pid, d, sw) and os.getpgid(pid) == pid:
            groups.append(pid)
    for sig in (signal.SIGCONT, signal.SIGTERM):
        for g in groups:
            try:
                os.killpg(g, sig)
            except ProcessLookupError:
                pass
    deadline = time.monotonic() + STOP_WAIT_S
    while any(group_alive(g) for g in groups) and time.monotonic() < deadline:
        time.sleep(0.05)
    for g in groups:
        if group_alive(g):
            try:
                os.killpg(g, signal.SIGKILL)
            except ProcessLookupError:
                pass
    deadline = time.monotonic() + STOP_WAIT_S
    while any(group_alive(g) for g in groups) and time.monotonic() < deadline:
        time.sleep(0.05)


def snmp_tool(d, args, timeout=10):
    return subprocess.run(args, env=tool_env(d, os.path.join(d, "persist")), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def wait_ready(d, ip, ro, proc):
    deadline = time.monotonic() + READY_WAIT_S
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        r = snmp_tool(d, ["snmpget", "-v2c", "-c", ro, "-t", "0.2", "-r", "0", "-Oqv", ip, SYS_OBJECT_ID])
        if r.returncode == 0 and r.stdout.strip():
            return True
    return False


def up(args):
    fabric, d, communities, fabric_gen = None, None, "public,private", None
    i = 0
    while i < len(args):
        if args[i] in ("--dir", "--communities", "--fabric-gen"):
            if i + 1 >= len(args):
                usage(args[i] + " needs a value")
            if args[i] == "--dir":
                d = args[i + 1]
            elif args[i] == "--communities":
                communities = args[i + 1]
            else:
                fabric_gen = args[i + 1]
            i += 2
        elif fabric is None and not args[i].startswith("--"):
            fabric = args[i]
            i += 1
        else:
            usage("unexpected " + args[i])
    if fabric is None or d is None:
        usage("up needs FABRIC and --dir D")
    ro, _, rw = communities.partition(",")
    if not ro or not rw:
        usage("--communities R,W")
    check_private_network()
    d = check_dir(d)
    if fabric_gen is None:
        fabric_gen = os.environ.get("QORN_FABRIC_GEN") or os.path.join(SOURCE_DIR, "build", "sim", "fabric_gen")
    os.makedirs(d, exist_ok=True)
    if any(our_snmpd(pid, d, sw) for sw, pid, _ in read_pids(d)):
        raise Failure("%s: switches are up already (switches.py down %s)" % (d, d))
    try:
        os.unlink(os.path.join(d, "pids"))
    except FileNotFoundError:
        pass

    gen = subprocess.run([fabric_gen, "tables", os.path.abspath(fabric), d, "--communities", communities,
                          "--script", os.path.join(HERE, "pass_persist.py"), "--python", sys.executable],
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if gen.returncode != 0:
        sys.stderr.write(gen.stderr.decode("latin-1", "replace"))
        raise Failure("fabric_gen failed (exit %d); nothing started" % gen.returncode, 2 if gen.returncode == 2 else 1)
    write_private(os.path.join(d, "communities"), communities + "\n")
    os.makedirs(os.path.join(d, "persist"), mode=0o700, exist_ok=True)
    with open(os.path.join(d, "switches.json"), encoding="utf-8") as f:
        switches = json.load(f)

    started = []
    try:
        for sw in switches:
            sdir = sw["dir"]
            persist = os.path.join(sdir, "persist")
            os.makedirs(persist, mode=0o700, exist_ok=True)
            with open(os.path.join(sdir, "control"), "a"):
                pass
            err = open(os.path.join(sdir, "snmpd.err"), "ab")
            env = tool_env(sdir, persist)
            proc = subprocess.Popen(
                ["snmpd", "-f", "-C", "-c", os.path.join(sdir, "snmpd.conf"), "-p", os.path.join(sdir, "snmpd.pid"),
                 "-Lf", os.path.join(sdir, "snmpd.log"), "-M", "/dev/null", "-I", "-ifTable"],
                env=env, stdin=subprocess.DEVNULL, stdout=err, stderr=err, start_new_session=True, close_fds=True)
            err.close()
            started.append((sw["name"], proc.pid, sw["ip"], proc))
            with open(os.path.join(d, "pids"), "a", encoding="latin-1") as f:
                f.write("%s %d %s\n" % (sw["name"], proc.pid, sw["ip"]))
        for name, pid, ip, proc in started:
            if not wait_ready(d, ip, ro, proc):
                raise Failure("switch %s (%s) did not answer within %d s; see %s" %
                              (name, ip, READY_WAIT_S, os.path.join(d, name, "snmpd.log")))
        for sw in switches:
            value = ["x", sw["sysname_hex"]] if sw["sysname_hex"] else ["s", ""]
            r = snmp_tool(d, ["snmpset", "-v2c", "-c", rw, "-t", "1", "-r", "2", sw["ip"], SYS_NAME] + value)
            if r.returncode != 0:
                raise Failure("switch %s: setting its name failed: %s" %
                              (sw["name"], r.stderr.decode("latin-1", "replace").strip()))
            r = snmp_tool(d, ["snmpgetnext", "-v2c", "-c", ro, "-t", "2", "-r", "2", sw["ip"]] + list(DATA_ROOTS))
            if r.returncode != 0:
                raise Failure("switch %s: its data scripts do not answer: %s" %
                              (sw["name"], r.stderr.decode("latin-1", "replace").strip()))
    except BaseException:
        stop([(n, p, ip) for n, p, ip, _ in started], d)
        try:
            os.unlink(os.path.join(d, "pids"))
        except FileNotFoundError:
            pass
        raise
    for name, pid, ip, _ in started:
        print("switch %s ip=%s pid=%d" % (name, ip, pid))
    print("ready %d" % len(started))
    sys.stdout.flush()


def down(args):
    if len(args) != 1:
        usage("down needs D")
    d = check_dir(args[0])
    entries = read_pids(d)
    stop(entries, d)
    try:
        os.unlink(os.path.join(d, "pids"))
    except FileNotFoundError:
        pass
    print("down %d" % len(entries))


def find_switch(d, sw):
    for name, pid, ip in read_pids(d):
        if name == sw:
            if not our_snmpd(pid, d, name):
                raise Failure("switch %s is not running" % sw)
            return pid, ip
    raise Failure("no switch %s under %s" % (sw, d))


def fault(args):
    if len(args) != 3:
        usage("fault needs D, SW and a fault")
    d = check_dir(args[0])
    sw, what = args[1], args[2]
    pid, _ = find_switch(d, sw)
    if what == "silent":
        os.kill(pid, signal.SIGSTOP)
        return
    if what == "resume":
        os.kill(pid, signal.SIGCONT)
        return
    path = os.path.join(d, sw, "control")
    try:
        with open(path, encoding="latin-1") as f:
            lines = [l for l in f.read().splitlines() if l.strip()]
    except FileNotFoundError:
        lines = []
    key, _, value = what.partition("=")
    if what == "clear":
        lines = []
    elif key == "delay" and value.isdigit():
        lines = [l for l in lines if not l.startswith("delay-ms ")] + ["delay-ms " + value]
    elif key == "set-error" and ":" in value:
        oid, _, word = value.rpartition(":")
        lines.append("set-error %s %s" % (oid, word))
    elif key == "missing" and value:
        lines.append("missing " + value)
    else:
        usage("unknown fault " + what)
    # A new file (new inode): the data scripts see the change at once.
    fd, tmp = tempfile.mkstemp(dir=os.path.join(d, sw), prefix=".control.")
    with os.fdopen(fd, "w", encoding="latin-1") as f:
        f.write("".join(l + "\n" for l in lines))
    os.chmod(tmp, 0o644)
    os.rename(tmp, path)


def notify(tool, args):
    if len(args) < 3:
        usage(tool + " needs D, SW and a notification OID")
    d = check_dir(args[0])
    sw = args[1]
    rest = args[2:]
    target = DEFAULT_TRAP_TARGET
    if rest[0] == "--to":
        if len(rest) < 3:
            usage("--to A:P needs a notification OID after it")
        target, rest = rest[1], rest[2:]
    if (len(rest) - 1) % 3 != 0:
        usage("bindings come as OID TYPE VALUE")
    _, ip = find_switch(d, sw)
    ro, _ = read_communities(d)
    cmd = [tool, "-v", "2c", "-c", ro, "--clientaddr=" + ip]
    if tool == "snmpinform":
        cmd += ["-t", "1", "-r", "0"]
    r = snmp_tool(d, cmd + [target, ""] + rest)
    sys.stdout.write(r.stdout.decode("latin-1", "replace"))
    sys.stderr.write(r.stderr.decode("latin-1", "replace"))
    if r.returncode != 0:
        raise Failure("%s exited %d" % (tool, r.returncode))


def main(argv):
    if not argv:
        usage("no command")
    command, args = argv[0], argv[1:]
    try:
        if command == "up":
            up(args)
        elif command == "down":
            down(args)
        elif command == "fault":
            fault(args)
        elif command in ("trap", "inform"):
            notify("snmptrap" if command == "trap" else "snmpinform", args)
        else:
            usage("unknown command " + command)
    except Failure as e:
        sys.stderr.write("switches.py: %s\n" % e)
        return e.code
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
