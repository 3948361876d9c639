# Stand-in for a tool of the appliance that this machine does not have, or a recorder
# around one that it has. Each tool file in the appliance is a three-line script that
# calls main() with its own path. Every call is appended to /.appliance/calls.log;
# /.appliance/tools/<path with / as _>.json says how the tool answers:
#   kind "builtin" (cksum, sfdisk), "wrap" (a real tool of this machine), "reply" (only the
#   replies), "script" (python defining run(argv) -> exit status);
#   replies: call number ("0" = every other call) -> exitCode, out, err, thenDefault, corrupt.
import fcntl
import json
import os
import subprocess
import sys
import zlib

CONTROL = "/.appliance"
HOST = CONTROL + "/host"


def mangle(path):
    return path.strip("/").replace("/", "_")


def record_call(tool, args):
    with open(CONTROL + "/calls.lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        counter = CONTROL + "/count." + mangle(tool)
        try:
            with open(counter) as f:
                count = int(f.read() or "0") + 1
        except OSError:
            count = 1
        with open(counter, "w") as f:
            f.write(str(count))
        # One line per call: the tool, then each argument as "x" and the hex of its bytes, tab-separated.
        with open(CONTROL + "/calls.log", "a") as f:
            f.write("\t".join([tool] + ["x" + os.fsencode(a).hex() for a in args]) + "\n")
        return count


def corrupt(path):
    try:
        with open(path, "r+b") as f:
            data = f.read()
            if not data:
                f.write(b"\x00")
                return
            at = len(data) // 2
            f.seek(at)
            f.write(bytes([data[at] ^ 0xFF]))
            f.flush()
            os.fsync(f.fileno())
    except OSError as e:
        sys.stderr.write("stand-in: cannot damage %s: %s\n" % (path, e))


def run_real(tool, args):
    real = HOST + tool
    sys.stdout.flush()
    sys.stderr.flush()
    try:
        os.execv(real, [tool] + args)
    except OSError as e:
        sys.stderr.write("%s: %s\n" % (tool, e))
        return 127


def cksum(tool, args):
    # The appliance's BSD-style cksum: "-o 3" is the 32-bit CRC (as zlib), printed as
    # "CRC LENGTH NAME" in decimal, one line per file; standard input without a name.
    if len(args) < 2 or args[0] != "-o" or args[1] != "3":
        return run_real(tool, args)
    status = 0
    names = args[2:]
    if not names:
        data = sys.stdin.buffer.read()
        sys.stdout.write("%d %d\n" % (zlib.crc32(data) & 0xFFFFFFFF, len(data)))
        return 0
    for name in names:
        try:
            with open(name, "rb") as f:
                data = f.read()
        except OSError as e:
            sys.stderr.write("cksum: %s: %s\n" % (name, e.strerror))
            status = 1
            continue
        sys.stdout.write("%d %d %s\n" % (zlib.crc32(data) & 0xFFFFFFFF, len(data), name))
    return status


TYPE_NAMES = {0x0: "Empty", 0x5: "Extended", 0xF: "W95 Ext'd (LBA)", 0x82: "Linux swap / Solaris",
              0x83: "Linux", 0x85: "Linux extended", 0xFD: "Linux raid autodetect"}


def sfdisk(tool, args):
    # The appliance's "sfdisk -l -uS -N<n> <disk>": one line for the partition,
    # "<device> <start> <end> <sectors> <id> <system>", read from the disk's real table.
    numbers = [a for a in args if a.startswith("-N")]
    disks = [a for a in args if a.startswith("/dev/")]
    if "-l" not in args or "-uS" not in args or len(numbers) != 1 or len(disks) != 1:
        return run_real(tool, args)
    disk = disks[0]
    try:
        number = int(numbers[0][2:])
    except ValueError:
        sys.stderr.write("sfdisk: bad partition number %s\n" % numbers[0])
        return 1
    probe = subprocess.run([HOST + "/usr/sbin/sfdisk", "--json", disk], capture_output=True, text=True)
    if probe.returncode != 0:
        sys.stderr.write("sfdisk: cannot open %s\n" % disk)
        return 1
    partitions = json.loads(probe.stdout).get("partitiontable", {}).get("partitions", [])
    device = "%s%d" % (disk, number)
    for part in partitions:
        if part.get("node") == device:
            start, size, kind = int(part["start"]), int(part["size"]), int(part["type"], 16)
            sys.stdout.write("%s %d %d %d %x %s\n" % (device, start, start + size - 1, size, kind,
                                                     TYPE_NAMES.get(kind, "Unknown")))
            return 0
    sys.stdout.write("%s 0 - 0 0 Empty\n" % device)
    return 0


BUILTINS = {"cksum": cksum, "sfdisk": sfdisk}


def main(tool):
    args = sys.argv[1:]
    try:
        with open(CONTROL + "/tools/" + mangle(tool) + ".json") as f:
            config = json.load(f)
    except OSError:
        config = {"kind": "wrap", "replies": {}}
    count = record_call(tool, args)
    replies = config.get("replies", {})
    reply = replies.get(str(count), replies.get("0"))
    if reply is not None:
        if reply.get("corrupt"):
            corrupt(reply["corrupt"])
        sys.stdout.write(reply.get("out", ""))
        sys.stderr.write(reply.get("err", ""))
        sys.stdout.flush()
        sys.stderr.flush()
        if not reply.get("thenDefault"):
            return reply.get("exitCode", 0)
    kind = config.get("kind")
    if kind == "builtin":
        return BUILTINS[os.path.basename(tool)](tool, args)
    if kind == "wrap":
        return run_real(tool, args)
    if kind == "script":
        scope = {"__name__": "standin_script"}
        exec(config.get("script", ""), scope)
        return scope["run"]([tool] + args)
    return 0
