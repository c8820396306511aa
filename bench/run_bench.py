#!/usr/bin/env python3
"""Runs every ZEMBO benchmark and prints one table (also written as CSV).

In-process figures come from zembo_bench_kit (Google Benchmark, virtual
machine). The rest spawn the real binaries: zembo on a pseudo-terminal as
the sysop's console, its line a pseudo-terminal device or zembo-modemsim's
RFC 2217 port, and the yardsticks beside them. Each figure is the median of
several runs, shown with its spread (lowest and highest run). A figure that
cannot be measured (a program missing, a run that failed) reads "n/a" with
the reason.

    run_bench.py BUILD_DIR [--runs N] [--csv FILE]

Everything stays on loopback; every wait has a deadline.
"""

import argparse
import csv
import ctypes
import fcntl
import json
import os
import pty
import re
import select
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

WAIT_GOAL = 0.0005       # CPU s per s of waiting
WAKEUP_GOAL = 1.0        # wake-ups per s of waiting: none but the turn of a minute
SEND_SCREEN_GOAL = 5.0   # times the plain write's CPU, for the 4 KB screen
SEND_MENU_GOAL = 2.0     # the same for the menu
SEND_BOTH_GOAL = 3.5     # both screens, the sysop's a terminal, for the 4 KB screen
ECHO_GOAL_MS = 1.0       # echo p99 above the plain echo program's
NODES = 64
NODES_CPU_GOAL = 0.001   # CPU s per s of all the waiting nodes together
NODES_WAKE_GOAL = 0.0    # wake-ups per s between them, on RFC 2217 lines
NODES_PSS_GOAL_MB = 0.15  # proportional set size of each of the nodes
PSS_ALONE_GOAL_MB = 0.3   # the same of one door waiting alone
STARTUP_GOAL_MS = 1.2     # above a plain program's one byte on the same kind of line
MEMORY_GOAL_MB = 2.5      # peak resident memory of a whole call-back
EXIT_GOAL_MS = 0.5        # CPU from SIGTERM to the end, at the menu
EXIT_SAME_GOAL_MS = 0.1   # what 2,000 more processes on the machine may add to it
SLEEPERS = 2000
REPORT_GOAL_S = 1.0       # zembo-report: 100 000 records read and reported


class NotAvailable(Exception):
    """A figure that cannot be measured on this build yet."""


# ---------------------------------------------------------------- processes

def cpu_clock(pid):
    """The clock id of another process's CPU time (the kernel's encoding)."""
    return ((~pid) << 3) | 2


def cpu_seconds_of(pid):
    return time.clock_gettime(cpu_clock(pid))


def wakeups_of(pid):
    """How often the threads of pid have gone to sleep and been woken, so
    far: the kernel's context switches of each, added up."""
    count = 0
    task_dir = "/proc/%d/task" % pid
    for task in os.listdir(task_dir):
        try:
            with open(os.path.join(task_dir, task, "status")) as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        count += int(line.split()[1])
        except FileNotFoundError:
            pass
    return count


def ended(proc):
    """Has proc ended? It is left unreaped, so that reap still finds its
    resource use."""
    if proc.returncode is not None:
        return True
    return os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None


def end_status(proc):
    """The exit status of an ended, unreaped proc."""
    info = os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
    if info is None:
        return proc.returncode
    return info.si_status if info.si_code == os.CLD_EXITED else -info.si_status


def reap(proc, timeout):
    """Waits for proc (killing it after timeout); returns (status, rusage)."""
    started = time.monotonic()
    deadline = started + timeout
    while True:
        try:
            pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        except ChildProcessError:
            # Reaped already (the subprocess module reaps a child it lost
            # track of): what it used is gone with it.
            if proc.returncode is None:
                proc.returncode = -1
            return proc.returncode, None
        if pid == proc.pid:
            proc.returncode = os.waitstatus_to_exitcode(status)
            return proc.returncode, usage
        if time.monotonic() > deadline:
            proc.kill()
            deadline = time.monotonic() + 5
        time.sleep(min(0.005, (time.monotonic() - started) / 10 + 0.0001))


def stop(proc, timeout=5):
    if proc.returncode is not None:
        return proc.returncode, None
    if not ended(proc):
        proc.send_signal(signal.SIGTERM)
    return reap(proc, timeout)


def wait_until(predicate, timeout, step=0.002):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


class Drain:
    """Reads a descriptor in a thread, keeping what it read."""

    def __init__(self, fd, keep=1 << 20):
        self.fd = fd
        self.keep = keep
        self.data = bytearray()
        self.count = 0
        self.lock = threading.Lock()
        self.done = threading.Event()
        self.held = threading.Condition()
        self.hold_wanted = self.holding = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done.is_set():
            with self.held:
                while self.hold_wanted and not self.done.is_set():
                    self.holding = True
                    self.held.notify_all()
                    self.held.wait()
                self.holding = False
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                # A pseudo-terminal master reads EIO while no slave is open.
                time.sleep(0.01)
                continue
            with self.lock:
                self.count += len(chunk)
                if len(self.data) < self.keep:
                    self.data += chunk

    def has(self, text):
        with self.lock:
            return text in self.data

    def hold(self):
        """Stops reading (returns once the thread has stopped), so that
        another process waiting for the descriptor to be readable sees the
        next bytes come."""
        with self.held:
            self.hold_wanted = True
            self.held.wait_for(lambda: self.holding)

    def resume(self):
        with self.held:
            self.hold_wanted = False
            self.held.notify_all()

    def close(self):
        self.done.set()
        self.resume()
        self.thread.join(1)


class Pty:
    """A pseudo-terminal pair; the slave raw and 80 x 25."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.path = os.ttyname(self.slave)
        self.drain = Drain(self.master)

    def let_go(self):
        """Closes this side's slave: the program on it is then the only one
        holding the line open, as a door is on a device it opened itself."""
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None

    def close(self):
        self.drain.close()
        os.close(self.master)
        self.let_go()


class ModemSim:
    """zembo-modemsim with the line connected and a person's TCP connection
    as the caller, which this side plays (typing nothing unless told). With
    door_tty, the modem-line rig: the door's line a pseudo-terminal whose
    modem lines the rig's preload library (in build/rig) gives it."""

    def __init__(self, binary, extra=(), door_tty=False):
        if not os.path.exists(binary):
            raise NotAvailable("no zembo-modemsim")
        self.door_tty = door_tty
        self.preload = os.path.join(os.path.dirname(os.path.dirname(binary)), "rig", "libzembo_modem_lines.so")
        if door_tty and not os.path.exists(self.preload):
            raise NotAvailable("no modem-line rig library")
        args = [binary] + (["--door-tty"] if door_tty else ["--door-port", "0"])
        if "--script" not in extra and "--menu-keys" not in extra:
            args += ["--caller-port", "0"]
        self.caller = None
        self.drain = None
        self.proc = subprocess.Popen(args + list(extra), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.ports, self.paths = {}, {}
        printed = b""
        deadline = time.monotonic() + 5
        want = (2 if door_tty else 1) + (1 if "--caller-port" in args else 0)
        while printed.count(b"\n") < want and time.monotonic() < deadline:
            ready, _, _ = select.select([self.proc.stdout], [], [], 0.1)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 4096)
                if not chunk:
                    break
                printed += chunk
        for line in printed.decode(errors="replace").splitlines():
            name, _, number = line.strip().partition(" ")
            if number.isdigit():
                self.ports[name] = int(number)
            elif number:
                self.paths[name] = number
        if len(self.ports) + len(self.paths) < want:
            self.close()
            raise NotAvailable("zembo-modemsim printed no ports")
        if "caller-port" in self.ports:
            self.caller = socket.create_connection(("127.0.0.1", self.ports["caller-port"]), timeout=5)
            self.drain = Drain(self.caller.fileno())

    @property
    def line(self):
        if self.door_tty:
            return self.paths["door-tty"]
        return "rfc2217://127.0.0.1:%d" % self.ports["door-port"]

    def env(self):
        """What the door needs in its environment for this line."""
        if not self.door_tty:
            return {}
        return {"LD_PRELOAD": self.preload, "ZEMBO_RIG_TTY": self.paths["door-tty"],
                "ZEMBO_RIG_LINES": self.paths["modem-lines"]}

    def close(self):
        if self.drain:
            self.drain.close()
        if self.caller:
            self.caller.close()
        stop(self.proc)
        self.proc.stdout.close()


# ------------------------------------------------------------------ board

class Board:
    """A board directory with a DOOR.SYS and a configuration file, written
    by zembo-board: a remote caller on COM1 at 2400 bps, or a local one."""

    def __init__(self, build, remote, node=1):
        tool = os.path.join(build, "tools", "zembo-board")
        if not os.access(tool, os.X_OK):
            raise NotAvailable("no zembo-board")
        self.dir = tempfile.TemporaryDirectory(prefix="zembo-bench-")
        self.drop_file = os.path.join(self.dir.name, "DOOR.SYS")
        self.config = os.path.join(self.dir.name, "ZEMBO.CFG")
        subprocess.run([tool, self.dir.name, "baud_rate=%d" % (2400 if remote else 0), "node_number=%d" % node,
                        "DOOR.SYS", "ZEMBO.CFG"], check=True, stdout=subprocess.DEVNULL)

    def close(self):
        self.dir.cleanup()


def spawn(program, board, console, line=None, launcher=(), extra_env=None):
    """program with the board's drop file and configuration as arguments, in
    the board directory, the console its terminal: how the BBS starts the door.
    The do-nothing yardstick is started the same way. launcher: words put
    before the program (zembo_bench_exec)."""
    env = dict(os.environ, TERM="xterm", ZEMBO_CONSOLE_DIR=os.path.join(board.dir.name, "consoles"),
               **(extra_env or {}))
    if line:
        env["ZEMBO_COM1"] = line
    return subprocess.Popen(list(launcher) + [program, board.drop_file, board.config],
                            stdin=console.slave, stdout=console.slave, stderr=console.slave,
                            cwd=board.dir.name, env=env, start_new_session=True)


def spawn_door(build, board, console, line=None, extra_env=None):
    return spawn(os.path.join(build, "zembo"), board, console, line, extra_env=extra_env)


class Spawned:
    """A child a launcher started (this driver its subreaper), with the few
    calls used of Popen."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def send_signal(self, sig):
        os.kill(self.pid, sig)

    def kill(self):
        self.send_signal(signal.SIGKILL)


def wait_for_menu(proc, seen, timeout=10):
    """Waits until the menu's last words reach seen (a Drain)."""
    if not wait_until(lambda: seen.has(b"Choice: ") or ended(proc), timeout):
        raise NotAvailable("the menu did not appear within %d s" % timeout)
    if not seen.has(b"Choice: "):
        raise NotAvailable("zembo ended with status %d before the menu" % end_status(proc))


# ---------------------------------------------------------------- figures

def waiting_reference(build, seconds):
    spin = subprocess.Popen([os.path.join(build, "bench", "zembo_bench_spin"), str(seconds)],
                            stdin=subprocess.PIPE)
    start = time.perf_counter()
    _, usage = reap(spin, seconds + 10)
    if usage is None:
        raise NotAvailable("the busy poll was reaped elsewhere")
    spin.stdin.close()
    return (usage.ru_utime + usage.ru_stime) / (time.perf_counter() - start)


def waiting_door(build, seconds, line_kind, extra_env=None, watched=False):
    """(CPU s per s, wake-ups per s) while zembo waits at the menu for a key.
    line_kind: "local" (no line), "rfc2217", or "tty" (the modem-line rig).
    watched: with a console attached to the node's socket, reading on."""
    board, console, sim, door = Board(build, line_kind != "local"), Pty(), None, None
    watcher, watch_drain = None, None
    try:
        if line_kind != "local":
            sim = ModemSim(os.path.join(build, "tools", "zembo-modemsim"), door_tty=line_kind == "tty")
        env = dict(sim.env() if sim else {}, **(extra_env or {}))
        door = spawn_door(build, board, console, sim.line if sim else None, env)
        wait_for_menu(door, sim.drain if sim else console.drain)
        if watched:
            watcher = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            watcher.connect(os.path.join(board.dir.name, "consoles", "node1.sock"))
            watch_drain = Drain(watcher.fileno())
            if not wait_until(lambda: watch_drain.count > 4000, 10):
                raise NotAvailable("the console was not sent the screen")
        time.sleep(0.2)  # the last redraw of the console settles
        cpu0, woke0, t0 = cpu_seconds_of(door.pid), wakeups_of(door.pid), time.perf_counter()
        time.sleep(seconds)
        cpu1, woke1, t1 = cpu_seconds_of(door.pid), wakeups_of(door.pid), time.perf_counter()
        if ended(door):
            raise NotAvailable("zembo ended while waiting (status %d)" % end_status(door))
        return (cpu1 - cpu0) / (t1 - t0), (woke1 - woke0) / (t1 - t0)
    finally:
        if watch_drain:
            watch_drain.close()
        if watcher:
            watcher.close()
        if door:
            stop(door)
        if sim:
            sim.close()
        console.close()
        board.close()


def part(samples, index):
    """One figure of measured runs that each gave several."""
    return samples if isinstance(samples, NotAvailable) else [run[index] for run in samples]


class WatchingConsole:
    """What zembo-console does to a door, without drawing: connects to the
    node-0 socket in a directory of its own once it is there, and reads on."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory(prefix="zembo-bench-console-")
        self.path = os.path.join(self.dir.name, "node0.sock")
        self.sock, self.drain = None, None
        self.thread = threading.Thread(target=self._attach, daemon=True)
        self.thread.start()

    def _attach(self):
        if not wait_until(lambda: os.path.exists(self.path), 30, 0.01):
            return
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(self.path)
        self.drain = Drain(self.sock.fileno())

    def close(self):
        self.thread.join(1)
        if self.drain:
            self.drain.close()
        if self.sock:
            self.sock.close()
        self.dir.cleanup()


def send_cpu(build, mode, payload, repeats, line_kind):
    """CPU s per byte for zembo_bench_send MODE PAYLOAD over the line; for
    modes "terminal" and "plain-both" the sender's standard output is a
    pseudo-terminal of its own."""
    line, sim = Pty() if line_kind == "pty" else None, None
    screen = Pty() if mode in ("terminal", "plain-both") else None
    watcher = WatchingConsole() if mode == "watched" else None
    env = dict(os.environ, ZEMBO_CONSOLE_DIR=watcher.dir.name) if watcher else dict(os.environ)
    if screen:
        env["TERM"] = "xterm"
    try:
        if line_kind == "rfc2217":
            sim = ModemSim(os.path.join(build, "tools", "zembo-modemsim"))
        target = line.path if line else sim.line
        far_end = line.drain if line else sim.drain
        sender = subprocess.Popen([os.path.join(build, "bench", "zembo_bench_send"), mode, payload, str(repeats)],
                                  env=dict(env, ZEMBO_COM1=target), stdin=subprocess.PIPE,
                                  stdout=screen.slave if screen else subprocess.PIPE,
                                  stderr=subprocess.PIPE if screen else subprocess.DEVNULL, text=True)
        figures = sender.stderr if screen else sender.stdout
        try:
            ready, _, _ = select.select([figures], [], [], 120)
            words = figures.readline().split(None, 1) if ready else []
            if not words or words[0] == "n/a":
                raise NotAvailable(words[1].strip() if len(words) > 1 else "zembo_bench_send failed")
            used, sent = float(words[0]), int(words[1])
            # What the sender says it sent must have arrived before it lets the line go.
            if not wait_until(lambda: far_end.count >= sent, 10):
                raise NotAvailable("only %d of %d bytes reached the far end" % (far_end.count, sent))
        finally:
            sender.stdin.close()
            reap(sender, 10)
            figures.close()
        return used / sent
    finally:
        if watcher:
            watcher.close()
        if sim:
            sim.close()
        if line:
            line.close()
        if screen:
            screen.close()


# Each start-up figure of a run is the median of this many starts: one start
# moves by a millisecond with when the driver's threads are scheduled.
STARTS_PER_RUN = 9


def median_of_starts(start):
    return statistics.median(start() for _ in range(STARTS_PER_RUN))


def become_subreaper():
    """Makes this driver the parent of what its launchers leave running
    (prctl PR_SET_CHILD_SUBREAPER), so that it can stop and reap them."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(36, 1, 0, 0, 0) != 0:
        raise NotAvailable("cannot become a subreaper: %s" % os.strerror(ctypes.get_errno()))


def timed_start(build, program, board, console, far_end_fd=None, line=None):
    """Seconds from exec of program (started by zembo_bench_first_byte) to
    the first byte readable on far_end_fd, or to its end when there is none;
    and the program, left running when it has not ended."""
    launcher = os.path.join(build, "bench", "zembo_bench_first_byte")
    if not os.access(launcher, os.X_OK):
        raise NotAvailable("no zembo_bench_first_byte")
    become_subreaper()
    result = os.path.join(board.dir.name, "first-byte.txt")
    env = dict(os.environ, TERM="xterm", ZEMBO_CONSOLE_DIR=os.path.join(board.dir.name, "consoles"))
    if line:
        env["ZEMBO_COM1"] = line
    args = [launcher, result, "end" if far_end_fd is None else str(far_end_fd), program, board.drop_file,
            board.config]
    launched = subprocess.Popen(args, stdin=console.slave, stdout=console.slave, stderr=console.slave, env=env,
                                pass_fds=() if far_end_fd is None else (far_end_fd,))
    status = launched.wait(20)
    if status == 3:
        raise NotAvailable("nothing reached the line within 10 s")
    if status == 4:
        raise NotAvailable("%s ended before its first byte" % os.path.basename(program))
    with open(result) as f:
        words = f.read().split()
    if status != 0 or len(words) != 2:
        raise NotAvailable("zembo_bench_first_byte failed (status %d)" % status)
    return float(words[0]), Spawned(int(words[1]))


def startup_null(build):
    board, console = Board(build, True), Pty()
    try:
        seconds, _ = timed_start(build, os.path.join(build, "bench", "zembo_bench_null"), board, console)
        return seconds
    finally:
        console.close()
        board.close()


def startup_door(build, line_kind, program="zembo"):
    """Seconds from exec to the first byte of the menu on the line; program
    "one-byte": to the one byte of a plain program on the same kind of line
    (zembo_bench_one_byte on a device; on RFC 2217 zembo_bench_rfc2217_floor,
    which opens the line as the door must and writes nothing else)."""
    yardstick = "zembo_bench_one_byte" if line_kind == "pty" else "zembo_bench_rfc2217_floor"
    binary = (os.path.join(build, "bench", yardstick) if program == "one-byte"
              else os.path.join(build, "zembo"))
    if not os.access(binary, os.X_OK):
        raise NotAvailable("no %s" % os.path.basename(binary))
    board, console = Board(build, True), Pty()
    line, sim, door = None, None, None
    try:
        if line_kind == "pty":
            line = Pty()
        else:
            sim = ModemSim(os.path.join(build, "tools", "zembo-modemsim"))
        far_end = line.drain if line else sim.drain
        if sim:
            # The simulator greets a person with its Telnet negotiation at
            # once: that is not the door's first byte.
            if not wait_until(lambda: far_end.count > 0, 5):
                raise NotAvailable("zembo-modemsim sent the caller no negotiation")
            time.sleep(0.05)
        far_fd = line.master if line else sim.caller.fileno()
        # The launcher watches the far end for the first byte; the driver's
        # own reader waits meanwhile, or it could take the byte first.
        far_end.hold()
        try:
            seconds, door = timed_start(build, binary, board, console, far_fd, line.path if line else sim.line)
        finally:
            far_end.resume()
        return seconds
    finally:
        if door:
            stop(door)
        if sim:
            sim.close()
        if line:
            line.close()
        console.close()
        board.close()


def peak_rss(build, program, board, console, line=None, timeout=150):
    """(status, peak MB) of program run to its end through zembo_bench_exec."""
    result = os.path.join(board.dir.name, "peak.txt")
    launcher = [os.path.join(build, "bench", "zembo_bench_exec"), result]
    reap(spawn(program, board, console, line, launcher), timeout)
    try:
        with open(result) as f:
            status, peak_kb = f.read().split()
    except (OSError, ValueError):
        raise NotAvailable("zembo_bench_exec reported nothing")
    return int(status), int(peak_kb) / 1024.0


def null_rss(build):
    board, console = Board(build, True), Pty()
    try:
        return peak_rss(build, os.path.join(build, "bench", "zembo_bench_null"), board, console)[1]
    finally:
        console.close()
        board.close()


def whole_callback_rss(build):
    """Peak resident memory (MB) of zembo through a scripted call-back."""
    board, console = Board(build, True), Pty()
    sim = ModemSim(os.path.join(build, "tools", "zembo-modemsim"), ["--menu-keys", "DYY"])
    try:
        status, peak = peak_rss(build, os.path.join(build, "zembo"), board, console, sim.line)
        if status != 0:
            raise NotAvailable("the call-back ended with status %d" % status)
        try:
            with open(os.path.join(board.dir.name, "ZEMBO.VAL"), "rb") as log:
                validated = b"John Smith" in log.read()
        except FileNotFoundError:
            validated = False
        if not validated:
            raise NotAvailable("the call-back did not validate the caller")
        return peak
    finally:
        sim.close()
        console.close()
        board.close()


# ------------------------------------------------------------------ echo

class FarEnd:
    """The far end of a door's line, read and written directly: a pty's
    master, or the caller's TCP connection to zembo-modemsim."""

    def __init__(self, fd, write):
        self.fd, self.write, self.seen = fd, write, bytearray()

    def read_until(self, wanted, timeout=10):
        """Reads until wanted has arrived since the last call; returns when it did."""
        deadline = time.monotonic() + timeout
        while wanted not in self.seen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise NotAvailable("%r did not arrive within %d s" % (wanted, timeout))
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:
                    chunk = b""
                if not chunk:
                    raise NotAvailable("the line closed")
                self.seen += chunk
        at = time.perf_counter()
        del self.seen[:self.seen.index(wanted) + len(wanted)]
        return at


def echo_line(build, line_kind):
    """(line setting for the door, FarEnd, things to close)"""
    if line_kind == "pty":
        master, slave = pty.openpty()
        tty.setraw(slave)
        return os.ttyname(slave), FarEnd(master, lambda b: os.write(master, b)), [lambda: os.close(master),
                                                                                   lambda: os.close(slave)]
    sim = ModemSim(os.path.join(build, "tools", "zembo-modemsim"))
    sim.drain.close()  # this side reads the caller's connection itself
    sim.drain = None
    sock = sim.caller
    return sim.line, FarEnd(sock.fileno(), sock.sendall), [sim.close]


def timed(far_end, key, echo):
    start = time.perf_counter()
    far_end.write(key)
    return far_end.read_until(echo) - start


def echo_latencies(build, where, line_kind, samples):
    """Seconds from a byte written on the far end of the line to its echo:
    the door at its menu (the choice D is echoed; N goes back to the menu),
    in its line editor (digits in the phone-number field, which ESC clears
    after every 13), or the plain echo program (where == "plain")."""
    line, far_end, closers = echo_line(build, line_kind)
    board, console, proc = Board(build, True), Pty(), None
    got = []
    try:
        if where == "plain":
            proc = subprocess.Popen([os.path.join(build, "bench", "zembo_bench_echo"), line])
            time.sleep(0.3)
            for i in range(samples):
                digit = b"0123456789"[i % 10:i % 10 + 1]
                got.append(timed(far_end, digit, digit))
            return got
        proc = spawn_door(build, board, console, line)
        far_end.read_until(b"Choice: ")
        if where == "menu":
            for _ in range(samples):
                got.append(timed(far_end, b"D", b"D"))
                far_end.read_until(b"? ")
                far_end.write(b"N")
                far_end.read_until(b"Choice: ")
            return got
        far_end.write(b"C")
        far_end.read_until(b"\x08" * 14)
        held = 0
        for i in range(samples):
            if held == 13:
                far_end.write(b"\x1b")
                far_end.read_until(b"\x08 \x08" * 13)
                held = 0
            digit = b"0123456789"[i % 10:i % 10 + 1]
            got.append(timed(far_end, digit, digit))
            held += 1
        return got
    finally:
        if proc:
            stop(proc)
        for close in closers:
            close()
        console.close()
        board.close()


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


# ------------------------------------------------------------- many nodes

def pss_mb(pid):
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for row in f:
            if row.startswith("Pss:"):
                return int(row.split()[1]) / 1024.0
    raise NotAvailable("no Pss in smaps_rollup")


def sleeper(board, console):
    """The plain yardstick for a waiting process: sleep(1), started as the
    door is, which waits without a line or a screen of its own."""
    return subprocess.Popen(["sleep", "600"], stdin=console.slave, stdout=console.slave, stderr=console.slave,
                            cwd=board.dir.name, start_new_session=True)


def waiting_alone(build, on_terminal):
    """(PSS in MB of one door waiting at its menu alone on the machine's
    doors, a pty its line; PSS of sleep(1) beside it): the sysop's console a
    terminal, or a file as for the many nodes."""
    board, console, line, door, plain = Board(build, True), Pty(), Pty(), None, None
    out = None
    try:
        if on_terminal:
            door = spawn_door(build, board, console, line.path)
        else:
            out = open(os.path.join(board.dir.name, "console.txt"), "wb")
            env = dict(os.environ, TERM="xterm", ZEMBO_COM1=line.path)
            door = subprocess.Popen([os.path.join(build, "zembo"), board.drop_file, board.config],
                                    stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                    cwd=board.dir.name, env=env, start_new_session=True)
        wait_for_menu(door, line.drain)
        plain = sleeper(board, console)
        time.sleep(0.3)
        return pss_mb(door.pid), pss_mb(plain.pid)
    finally:
        if out:
            out.close()
        for proc in (door, plain):
            if proc:
                stop(proc)
        line.close()
        console.close()
        board.close()


def exit_cpu(build, program):
    """CPU seconds from SIGTERM to the end of a door waiting at its menu on a
    pty device (program "zembo"), of the plain program that holds what it
    holds there (program "floor", zembo_bench_exit_floor), or of sleep(1)
    (program "sleep")."""
    board, console, line, proc = Board(build, True), Pty(), Pty(), None
    try:
        if program == "sleep":
            proc = sleeper(board, console)
            time.sleep(0.1)
        else:
            binary = (os.path.join(build, "bench", "zembo_bench_exit_floor") if program == "floor"
                      else os.path.join(build, "zembo"))
            if not os.access(binary, os.X_OK):
                raise NotAvailable("no %s" % os.path.basename(binary))
            proc = spawn(binary, board, console, line.path)
            wait_for_menu(proc, line.drain)
            # Nobody else holds the line: whatever the door does to find out
            # at its end is done in full.
            line.let_go()
            time.sleep(0.2)
        before = cpu_seconds_of(proc.pid)
        proc.send_signal(signal.SIGTERM)
        _, usage = reap(proc, 10)
        if usage is None:
            raise NotAvailable("the process was reaped elsewhere")
        return usage.ru_utime + usage.ru_stime - before
    finally:
        if proc:
            stop(proc)
        line.close()
        console.close()
        board.close()


class Sleepers:
    """count sleep(1) processes, for a machine as busy as a large board's."""

    def __init__(self, count):
        self.procs = []
        try:
            for _ in range(count):
                self.procs.append(subprocess.Popen(["sleep", "600"], stdin=subprocess.DEVNULL,
                                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        except OSError as e:
            self.close()
            raise NotAvailable("could not start %d processes: %s" % (count, e))

    def close(self):
        for proc in self.procs:
            proc.kill()
        for proc in self.procs:
            proc.wait()
        self.procs = []


def outside_a_minute_turn(seconds):
    """Waits, if need be, so that the next seconds do not hold the turn of a
    minute (when every door ticks its clock once, as it must)."""
    into = time.time() % 60
    if into + seconds + 1 > 60:
        time.sleep(60 - into + 0.5)


def many_nodes(build, line_kind, nodes, seconds):
    """64 doors (say) at once, each at its menu on a line of its own, with no
    sysop's terminal (standard input and output not a terminal): (total CPU
    s/s of the doors, their wake-ups per second in total, mean PSS in MB of
    one door, CPU s/s of zembo-modemsim serving them all or None, and then,
    with as many sleep(1)s started to wait beside them, the plain yardstick
    for a process that waits: mean PSS in MB of one door less that of one
    sleep(1), both counted with the other's pages shared)."""
    boards, doors, masters, sim, sleepers = [], [], [], None, None
    try:
        if line_kind == "rfc2217":
            sim = ModemSim(os.path.join(build, "tools", "zembo-modemsim"),
                           ["--doors", str(nodes), "--menu-keys", ""])
        # Each door is a node of its own, as on a board: doors of one node
        # number would find its console socket taken and knock on it.
        for node in range(1, nodes + 1):
            board = Board(build, True, node)
            boards.append(board)
            if line_kind == "pty":
                master, slave = pty.openpty()
                tty.setraw(slave)
                masters.append(master)
                line = os.ttyname(slave)
            else:
                line = sim.line
            out = open(os.path.join(board.dir.name, "console.txt"), "wb")
            env = dict(os.environ, TERM="xterm", ZEMBO_COM1=line)
            doors.append(subprocess.Popen([os.path.join(build, "zembo"), board.drop_file, board.config],
                                          stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                          cwd=board.dir.name, env=env, start_new_session=True))
            out.close()
            if line_kind == "pty":
                os.close(slave)

        def at_menu(board):
            with open(os.path.join(board.dir.name, "console.txt"), "rb") as f:
                return b"Choice: " in f.read()

        if not wait_until(lambda: all(at_menu(b) for b in boards) or any(ended(d) for d in doors), 30, 0.05):
            raise NotAvailable("not every door reached its menu within 30 s")
        if any(ended(d) for d in doors):
            raise NotAvailable("a door ended before its menu")
        time.sleep(0.5)
        outside_a_minute_turn(seconds)
        cpu0 = [cpu_seconds_of(d.pid) for d in doors]
        woke0 = [wakeups_of(d.pid) for d in doors]
        sim0 = cpu_seconds_of(sim.proc.pid) if sim else 0
        t0 = time.perf_counter()
        time.sleep(seconds)
        t1 = time.perf_counter()
        cpu = sum(cpu_seconds_of(d.pid) for d in doors) - sum(cpu0)
        woke = sum(wakeups_of(d.pid) for d in doors) - sum(woke0)
        sim_cpu = (cpu_seconds_of(sim.proc.pid) - sim0) / (t1 - t0) if sim else None
        pss = statistics.mean(pss_mb(d.pid) for d in doors)
        if any(ended(d) for d in doors):
            raise NotAvailable("a door ended while waiting")
        # The sleepers share the C library's pages with the doors, and so
        # lower each door's PSS: the row with a goal is counted before them.
        sleepers = Sleepers(nodes)
        time.sleep(0.3)
        above = (statistics.mean(pss_mb(d.pid) for d in doors) -
                 statistics.mean(pss_mb(p.pid) for p in sleepers.procs))
        return cpu / (t1 - t0), woke / (t1 - t0), pss, sim_cpu, above
    finally:
        if sleepers:
            sleepers.close()
        for d in doors:
            stop(d)
        for m in masters:
            os.close(m)
        if sim:
            sim.close()
        for b in boards:
            b.close()


def kit_figures(build, runs):
    """ns per item of each in-process benchmark, one list of runs each."""
    binary = os.path.join(build, "bench", "zembo_bench_kit")
    out = subprocess.run([binary, "--benchmark_repetitions=%d" % runs, "--benchmark_format=json",
                          "--benchmark_min_time=0.2"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=600, check=True)
    figures = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        if b.get("run_type") == "iteration" and b.get("items_per_second"):
            figures.setdefault(b["run_name"], []).append(1e9 / b["items_per_second"])
    return figures


def report_seconds(build, runs):
    """Seconds zembo-report's reader and screen take for 100 000 records,
    one figure per run."""
    binary = os.path.join(build, "bench", "zembo_bench_report")
    if not os.path.exists(binary):
        return NotAvailable("zembo_bench_report not built")
    out = subprocess.run([binary, "--benchmark_repetitions=%d" % runs, "--benchmark_format=json"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, timeout=600, check=True)
    runs_seen = [100000.0 / b["items_per_second"] for b in json.loads(out.stdout)["benchmarks"]
                 if b.get("run_type") == "iteration" and b.get("items_per_second")]
    return runs_seen or NotAvailable("no run")


# ------------------------------------------------------------------- table

class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, samples, unit, goal="", check=None, scale=1.0, digits=3):
        """samples: a list of run values, or a NotAvailable; check(median) -> bool."""
        if isinstance(samples, NotAvailable):
            self.rows.append([figure, "n/a (%s)" % samples, "", "", unit, goal, ""])
            return None
        values = sorted(v * scale for v in samples)
        median = statistics.median(values)
        verdict = "" if check is None else ("ok" if check(median) else "MISSED")
        fmt = "%%.%dg" % digits
        self.rows.append([figure, fmt % median, fmt % values[0], fmt % values[-1], unit, goal, verdict])
        return median

    def print(self, out=sys.stdout):
        head = ["figure", "median", "min", "max", "unit", "goal", ""]
        measured_rows = [r for r in self.rows if r[2] != ""]
        widths = [max(len(str(r[i])) for r in measured_rows + [head]) for i in range(len(head))]
        widths[0] = max(len(r[0]) for r in self.rows + [head])

        def line(r):
            if r[2] == "" and r[1].startswith("n/a"):
                return (r[0].ljust(widths[0]) + "  " + r[1]).rstrip()
            return "  ".join(str(c).ljust(w) if i in (0, 4, 5, 6) else str(c).rjust(w)
                             for i, (c, w) in enumerate(zip(r, widths))).rstrip()

        print(line(head), file=out)
        print("  ".join("-" * w for w in widths).rstrip(), file=out)
        for r in self.rows:
            print(line(r), file=out)

    def write_csv(self, path):
        with open(path, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["figure", "median", "min", "max", "unit", "goal", "verdict"])
            w.writerows(self.rows)


def measured(runs, measure):
    """runs values of measure(), or the NotAvailable it raised."""
    try:
        return [measure() for _ in range(runs)]
    except NotAvailable as e:
        return e


def paired(a, b, combine):
    """Run-by-run combination of two measured lists (or the first NotAvailable)."""
    for side in (a, b):
        if isinstance(side, NotAvailable):
            return side
    return [combine(x, y) for x, y in zip(a, b)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--wait-seconds", type=float, default=3.0)
    parser.add_argument("--csv")
    parser.add_argument("--only", metavar="REGEX",
                        help="measure only the groups of figures whose names begin with what the regular "
                             "expression finds a match in (as 'start-up|exit after')")
    args = parser.parse_args()
    build, runs = os.path.abspath(args.build), args.runs
    # The doors on pseudo-terminal devices take UUCP locks: in a directory of
    # this run's own, so that none is left in the system's.
    locks = tempfile.TemporaryDirectory(prefix="zembo-bench-locks-")
    os.environ["ZEMBO_LOCK_DIR"] = locks.name
    # Nor do the many doors join a board's own: their console sockets go to
    # a directory of this run's (a figure that watches a door names its own),
    # and their records to no log, so that on a board's machine neither the
    # sysop's zembo-console nor the system log sees them, and a door killed
    # at the end leaves no socket in /run/zembo.
    consoles = tempfile.TemporaryDirectory(prefix="zembo-bench-consoles-")
    os.environ["ZEMBO_CONSOLE_DIR"] = consoles.name
    os.environ["ZEMBO_LOG"] = "none"
    table = Table()
    w = args.wait_seconds
    only = re.compile(args.only) if args.only else None

    def want(beginning):
        """Whether the group of figures whose names begin so is measured."""
        return only is None or only.search(beginning) is not None

    def progress(what):
        print("... " + what, file=sys.stderr, flush=True)

    if want("kit: "):
        progress("in-process figures")
        kit = kit_figures(build, runs)
        for name, label, unit in [("BM_DoorPutChar", "kit: a character through the dual output", "ns/char"),
                                  ("BM_DrawStatusLine", "kit: a status-line redraw", "ns/redraw"),
                                  ("BM_LineEditorKey", "kit: a line-editor keystroke", "ns/key")]:
            table.add(label, kit.get(name, NotAvailable("not run")), unit)

    if want("report: "):
        progress("zembo-report on a long log")
        table.add("report: 100 000 records read and reported", report_seconds(build, runs), "s",
                  "<= %g" % REPORT_GOAL_S, lambda m: m <= REPORT_GOAL_S)

    if want("wait at menu: "):
        progress("waiting at the menu")
        table.add("wait at menu: busy poll (reference)", measured(runs, lambda: waiting_reference(build, w)), "CPU s/s")
        goal = "<= %g" % WAIT_GOAL
        for line_kind, label in [("local", "local session"), ("rfc2217", "RFC 2217 line"),
                                 ("tty", "tty with modem lines")]:
            waits = measured(runs, lambda: waiting_door(build, w, line_kind))
            table.add("wait at menu: " + label, part(waits, 0), "CPU s/s", goal, lambda m: m <= WAIT_GOAL)
            table.add("wait at menu: %s, wake-ups" % label, part(waits, 1), "wake-ups/s", "0",
                      lambda m: m < WAKEUP_GOAL)
        # A console attached to the node's socket wakes the door no more than none.
        watched = measured(runs, lambda: waiting_door(build, w, "rfc2217", watched=True))
        table.add("wait at menu: RFC 2217 line, one console attached", part(watched, 0), "CPU s/s", goal,
                  lambda m: m <= WAIT_GOAL)
        table.add("wait at menu: RFC 2217 line, one console attached, wake-ups", part(watched, 1), "wake-ups/s", "0",
                  lambda m: m < WAKEUP_GOAL)
        # Where the driver refuses TIOCMIWAIT, the carrier is looked at every 40 ms.
        refused = measured(runs, lambda: waiting_door(build, w, "tty", {"ZEMBO_RIG_REFUSE_MIWAIT": "1"}))
        table.add("wait at menu: tty, TIOCMIWAIT refused (reference)", part(refused, 1), "wake-ups/s")

    if want("send "):
        progress("sending")
        for line_kind, line_label in [("pty", "pty device"), ("rfc2217", "RFC 2217")]:
            for payload, repeats, payload_label, send_goal, both_goal in [
                    ("screen", 256, "4 KB screen", SEND_SCREEN_GOAL, SEND_BOTH_GOAL),
                    ("menu", 1024, "menu", SEND_MENU_GOAL, None)]:
                door = measured(runs, lambda: send_cpu(build, "door", payload, repeats, line_kind))
                both = measured(runs, lambda: send_cpu(build, "terminal", payload, repeats, line_kind))
                plain = measured(runs, lambda: send_cpu(build, "plain", payload, repeats, line_kind))
                # Beside both screens: a plain program that writes the same bytes
                # to the line and to a terminal.
                plain_both = measured(runs, lambda: send_cpu(build, "plain-both", payload, repeats, line_kind))
                label = "send %s, %s" % (payload_label, line_label)
                table.add(label + ": door", door, "ns CPU/char", scale=1e9)
                table.add(label + ": door, both screens on a terminal", both, "ns CPU/char", scale=1e9)
                table.add(label + ": plain write()", plain, "ns CPU/char", scale=1e9)
                table.add(label + ": door / plain", paired(door, plain, lambda d, p: d / p), "x",
                          "<= %g" % send_goal, lambda m, g=send_goal: m <= g)
                both_check = ("<= %g" % both_goal, lambda m, g=both_goal: m <= g) if both_goal else ("", None)
                table.add(label + ": both screens on a terminal / plain", paired(both, plain, lambda d, p: d / p), "x",
                          *both_check)
                table.add(label + ": plain write() to the line and a terminal", plain_both, "ns CPU/char", scale=1e9)
                table.add(label + ": both screens on a terminal / plain to both",
                          paired(both, plain_both, lambda d, p: d / p), "x")

        # What a watching sysop costs the door: the same bytes through both sides
        # of the dual output, the local console on /dev/null, with one
        # zembo-console attached and with none.
        for payload, repeats, payload_label in [("screen", 64, "4 KB screen"), ("menu", 256, "menu")]:
            alone = measured(runs, lambda: send_cpu(build, "dual", payload, repeats, "rfc2217"))
            watched = measured(runs, lambda: send_cpu(build, "watched", payload, repeats, "rfc2217"))
            label = "send %s, RFC 2217, both screens" % payload_label
            table.add(label + ": no console", alone, "ns CPU/char", scale=1e9)
            table.add(label + ": one console attached", watched, "ns CPU/char", scale=1e9)
            table.add(label + ": one console / none", paired(watched, alone, lambda w, a: w / a), "x")

    if want("echo, "):
        progress("echo")
        samples = 200
        for line_kind, line_label in [("pty", "pty device"), ("rfc2217", "RFC 2217")]:
            plain = measured(runs, lambda: echo_latencies(build, "plain", line_kind, samples))
            plain_p99 = None
            for where, where_label in [("plain", "plain echo program"), ("menu", "door at the menu"),
                                       ("editor", "door in the line editor")]:
                got = plain if where == "plain" else measured(runs, lambda: echo_latencies(build, where, line_kind,
                                                                                            samples))
                label = "echo, %s: %s" % (line_label, where_label)
                table.add(label + ", p50", paired(got, got, lambda g, _: percentile(g, 0.5)), "ms", scale=1e3)
                p99 = paired(got, got, lambda g, _: percentile(g, 0.99))
                if where == "plain":
                    plain_p99 = p99
                    table.add(label + ", p99", p99, "ms", scale=1e3)
                else:
                    table.add(label + ", p99", p99, "ms", scale=1e3)
                    table.add(label + ", p99 above plain", paired(p99, plain_p99, lambda d, p: d - p), "ms",
                              "<= %g" % ECHO_GOAL_MS, lambda m: m <= ECHO_GOAL_MS, scale=1e3)

    if want("%d nodes, " % NODES):
        progress("%d nodes waiting at the menu" % NODES)
        for line_kind, line_label in [("pty", "%d ptys" % NODES), ("rfc2217", "%d RFC 2217 lines" % NODES)]:
            nodes = measured(min(runs, 3), lambda: many_nodes(build, line_kind, NODES, w))
            label = "%d nodes, %s" % (NODES, line_label)
            table.add(label + ": CPU of all", paired(nodes, nodes, lambda n, _: n[0]), "CPU s/s",
                      "<= %g" % NODES_CPU_GOAL, lambda m: m <= NODES_CPU_GOAL)
            wake_goal = (("<= %g" % NODES_WAKE_GOAL, lambda m: m <= NODES_WAKE_GOAL) if line_kind == "rfc2217"
                         else ("", None))
            table.add(label + ": wake-ups of all", paired(nodes, nodes, lambda n, _: n[1]), "1/s", *wake_goal)
            table.add(label + ": PSS of one", paired(nodes, nodes, lambda n, _: n[2]), "MB",
                      "<= %g" % NODES_PSS_GOAL_MB, lambda m: m <= NODES_PSS_GOAL_MB)
            table.add(label + ": PSS of one above one of %d sleep(1)s beside them" % NODES,
                      paired(nodes, nodes, lambda n, _: n[4]), "MB")
            if line_kind == "rfc2217":
                table.add(label + ": zembo-modemsim serving them", paired(nodes, nodes, lambda n, _: n[3]), "CPU s/s")

    if want("start-up: "):
        progress("start-up")
        null = measured(runs, lambda: median_of_starts(lambda: startup_null(build)))
        table.add("start-up: do-nothing exec (reference)", null, "ms", scale=1e3)
        for line_kind, line_label in [("pty", "pty device"), ("rfc2217", "RFC 2217")]:
            door = measured(runs, lambda: median_of_starts(lambda: startup_door(build, line_kind)))
            # The yardstick: a plain program's one byte on the same kind of
            # line (on RFC 2217 the connection opened as the door must).
            plain = measured(runs, lambda: median_of_starts(lambda: startup_door(build, line_kind, "one-byte")))
            table.add("start-up: exec to first menu byte, %s" % line_label, door, "ms", scale=1e3)
            table.add("start-up: exec to the one byte of a plain C program, %s (yardstick)" % line_label, plain,
                      "ms", scale=1e3)
            table.add("start-up: above the plain C program, %s" % line_label, paired(door, plain, lambda d, p: d - p),
                      "ms", "<= %g" % STARTUP_GOAL_MS, lambda m: m <= STARTUP_GOAL_MS, scale=1e3)
            table.add("start-up: above do-nothing, %s" % line_label, paired(door, null, lambda d, n: d - n), "ms",
                      scale=1e3)

    if want("PSS: "):
        progress("one door waiting alone")
        for on_terminal, where in [(False, "console a file"), (True, "console a terminal")]:
            alone = measured(runs, lambda: waiting_alone(build, on_terminal))
            table.add("PSS: one door waiting alone, %s" % where, part(alone, 0), "MB",
                      "<= %g" % PSS_ALONE_GOAL_MB, lambda m: m <= PSS_ALONE_GOAL_MB)
            table.add("PSS: sleep(1) beside it (yardstick)", part(alone, 1), "MB")

    if want("exit after SIGTERM"):
        progress("exit after SIGTERM, with none and with %d more processes" % SLEEPERS)
        exits = {}
        for extra in (0, SLEEPERS):
            crowd = None
            try:
                crowd = Sleepers(extra) if extra else None
                exits[extra] = measured(runs, lambda: exit_cpu(build, "zembo"))
                floor = measured(runs, lambda: exit_cpu(build, "floor"))
                plain = measured(runs, lambda: exit_cpu(build, "sleep"))
            except NotAvailable as e:
                exits[extra] = floor = plain = e
            finally:
                if crowd:
                    crowd.close()
            label = "exit after SIGTERM at the menu, %s" % ("%d more processes" % extra if extra
                                                            else "no more processes")
            table.add(label + ": door", exits[extra], "ms CPU", "<= %g" % EXIT_GOAL_MS,
                      lambda m: m <= EXIT_GOAL_MS, scale=1e3)
            table.add(label + ": sleep(1) (yardstick)", plain, "ms CPU", scale=1e3)
            table.add(label + ": the same in plain C (yardstick)", floor, "ms CPU", scale=1e3)
            table.add(label + ": door above plain C", paired(exits[extra], floor, lambda d, f: d - f), "ms CPU",
                      scale=1e3)
        table.add("exit after SIGTERM: %d more processes minus none" % SLEEPERS,
                  paired(exits[SLEEPERS], exits[0], lambda b, n: b - n), "ms CPU", "<= %g" % EXIT_SAME_GOAL_MS,
                  lambda m: m <= EXIT_SAME_GOAL_MS, scale=1e3)

    if want("peak RSS: "):
        progress("whole call-backs (real waits, in parallel)")
        table.add("peak RSS: do-nothing exec", measured(runs, lambda: null_rss(build)), "MB")
        rss = measured_parallel(min(runs, 3), lambda: whole_callback_rss(build))
        table.add("peak RSS: whole call-back", rss, "MB", "<= %g" % MEMORY_GOAL_MB, lambda m: m <= MEMORY_GOAL_MB)

    print()
    table.print()
    if args.csv:
        table.write_csv(args.csv)
        print("\n(written to %s)" % args.csv)


def measured_parallel(runs, measure):
    """As measured, the runs side by side: each is mostly real waiting."""
    results = [None] * runs

    def one(i):
        try:
            results[i] = measure()
        except NotAvailable as e:
            results[i] = e
        except Exception as e:  # a broken run reads as one, not as a crash
            results[i] = NotAvailable(str(e))

    threads = [threading.Thread(target=one, args=(i,)) for i in range(runs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(300)
    for r in results:
        if r is None or isinstance(r, NotAvailable):
            return r if r is not None else NotAvailable("a run did not finish")
    return results


if __name__ == "__main__":
    main()
