"""End-to-end runs of the real binaries: zembo on a pseudo-terminal as the
sysop's console, zembo-modemsim as its modem line over RFC 2217 on loopback.
Each run takes real time (the door's own waits), so there are few of them;
the in-process dialogue tests carry the detail.

    callback_e2e_test.py ZEMBO MODEMSIM BOARD [TEST_NAME]

BOARD is zembo-board, which writes the board's drop files and configuration.
"""
import fcntl
import os
import pty
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import testrun  # noqa: E402

ZEMBO = MODEMSIM = BOARD = None
RUN_LIMIT_S = 150  # far above the longest run; only a hung door reaches it

FAST = ["--connect-delay", "1000", "--answer-delay", "800", "--key-gap", "20"]


def with_test_clock(env):
    """env (a child's whole environment) with the fast clock of
    tests/rig/fast_clock_preload.cpp in front of its preloads, when the test
    runs with one: ctest names the library in ZEMBO_TEST_FAST_CLOCK (and the
    speed in ZEMBO_TEST_CLOCK_SPEED) for the runs that check what a call-back
    leaves behind, not its seconds. The door and its line both get it, so
    each keeps the other's pace."""
    library = os.environ.get("ZEMBO_TEST_FAST_CLOCK")
    if not library:
        return env
    env = dict(env)
    env["LD_PRELOAD"] = " ".join(p for p in (library, env.get("LD_PRELOAD")) if p)
    asan = env.get("ASAN_OPTIONS", "")
    if "verify_asan_link_order" not in asan:
        env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
    return env


class Run:
    """One door run: its exit status, what the sysop's terminal got, the
    caller's screen, and the board directory's files afterwards."""

    def __init__(self, board, status, console, screen, terminal=None):
        self.board, self.status, self.console, self.screen = board, status, console, screen
        self.terminal = terminal  # the sysop's terminal settings once the door had ended

    def file(self, name):
        path = os.path.join(self.board, name)
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()


def console_until_end(test, door, master, on_output=None):
    """What the sysop's terminal (the pseudo-terminal master) got until the
    door ended; fails test when it outlives RUN_LIMIT_S. Closes master.
    on_output(console) is called with all that came so far after each read."""
    console = bytearray()
    deadline = time.monotonic() + RUN_LIMIT_S
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.5)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                chunk = b""
            if not chunk and door.poll() is not None:
                break
            console += chunk
            if on_output:
                on_output(console)
        elif door.poll() is not None:
            break
    if door.poll() is None:
        os.killpg(door.pid, signal.SIGKILL)
        door.wait()
        os.close(master)
        test.fail("the door did not end within %d s" % RUN_LIMIT_S)
    os.close(master)
    return bytes(console)


class BoardRun:
    """A board directory of the test's own and runs of the door in it; mixed
    into the test cases of the end-to-end files."""

    def setUp(self):
        self.board = tempfile.mkdtemp(prefix="zembo-e2e-")
        self.addCleanup(shutil.rmtree, self.board, True)

    def write(self, name, data):
        with open(os.path.join(self.board, name), "wb") as f:
            f.write(data)

    def make_board(self, drop_file):
        """The board's drop file (an EXITINFO.BBS with its DORINFO1.DEF) for
        John Smith on COM1 at 2400 bps, and zembo.cfg; the drop file's bytes."""
        subprocess.run([BOARD, self.board, "title=E2E board", drop_file, "zembo.cfg"], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(self.board, drop_file), "rb") as f:
            return f.read()

    def start_line(self, options):
        screen = os.path.join(self.board, "caller.screen")
        sim = subprocess.Popen([MODEMSIM, "--door-port", "0", "--caller-screen", screen] + options,
                               stdout=subprocess.PIPE, text=True, env=with_test_clock(os.environ))
        self.addCleanup(lambda: sim.poll() is None and sim.kill())
        line = sim.stdout.readline().split()
        self.assertEqual(line[0], "door-port", line)
        return sim, int(line[1]), screen

    def run_door(self, drop_file, options, env=None, preexec_fn=None, watch=None):
        """env: more environment for the door; preexec_fn: run in the door's
        process before exec; watch(console): called with what the sysop's
        terminal has got so far, each time more arrives."""
        sim, port, screen_file = self.start_line(options)
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = with_test_clock(dict(os.environ, ZEMBO_COM1="rfc2217://127.0.0.1:%d" % port, TERM="xterm",
                                   **(env or {})))
        door = subprocess.Popen([ZEMBO, drop_file, "zembo.cfg"], cwd=self.board, env=env,
                                stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                                preexec_fn=preexec_fn)
        os.close(slave)
        # A second descriptor of the master keeps the terminal's settings
        # readable once the door is gone.
        settings = os.dup(master)
        console = console_until_end(self, door, master, watch)
        terminal = termios.tcgetattr(settings)
        os.close(settings)
        sim.send_signal(signal.SIGTERM)
        sim.wait(timeout=10)
        with open(screen_file, "rb") as f:
            screen = f.read().decode("cp437")
        return Run(self.board, door.returncode, console, screen, terminal)

    def door_sys_line(self, run, n):
        return run.file("DOOR.SYS").decode("cp437").split("\r\n")[n - 1]


class CallBackEndToEnd(BoardRun, unittest.TestCase):
    def test_success_from_door_sys(self):
        self.make_board("DOOR.SYS")
        run = self.run_door("DOOR.SYS", ["--caller-name", "John Smith", "--menu-keys", "DYY"] + FAST)
        self.assertEqual(run.status, 0)
        self.assertIn("  D) Call 416-736-1234", run.screen)
        self.assertIn("Great, you got it!", run.screen)
        self.assertEqual(self.door_sys_line(run, 15), "20")
        self.assertEqual(self.door_sys_line(run, 12), "(416) 555-1234")
        self.assertEqual(run.file("ZEMBO.VAL"), b"John Smith, 416-736-1234\r\n")
        self.assertIn(b"Carrier Detected", run.console)

    def test_success_from_exitinfo_with_dorinfo(self):
        before = self.make_board("EXITINFO.BBS")
        run = self.run_door("EXITINFO.BBS", ["--caller-name", "John Smith", "--menu-keys", "DYY"] + FAST)
        self.assertEqual(run.status, 0)
        after = run.file("EXITINFO.BBS")
        self.assertEqual(len(after), 2363)
        self.assertEqual(after[691] | after[692] << 8, 20)
        self.assertEqual(after[2000], before[2000])  # a byte the door does not own
        self.assertEqual(run.file("ZEMBO.VAL"), b"John Smith, 416-736-1234\r\n")

    def test_three_wrong_names(self):
        self.make_board("DOOR.SYS")
        script = ["wait Choice: ", "type D", "wait ? ", "type Y", "wait ? ", "type Y", "answer 800"]
        for name in ("Jim Smith", "Joe Smith", "Jack Smith"):
            script += ["wait NAME for verification: ", "type %s\\r" % name]
        self.write("caller.script", "\n".join(script).encode() + b"\n")
        run = self.run_door("DOOR.SYS", ["--script", os.path.join(self.board, "caller.script")] + FAST)
        self.assertEqual(run.status, 0)
        self.assertEqual(run.screen.count("Sorry, incorrect..."), 3)
        self.assertEqual(self.door_sys_line(run, 15), "10")
        self.assertIsNone(run.file("ZEMBO.VAL"))

    def test_a_modem_that_will_not_hang_up(self):
        before = self.make_board("DOOR.SYS")
        run = self.run_door("DOOR.SYS", ["--ignore-dtr", "--no-escape", "--menu-keys", "DYY"] + FAST)
        self.assertEqual(run.status, 0)
        self.assertIn("Aborting call back verifier...", run.screen)
        self.assertEqual(run.file("DOOR.SYS"), before)
        self.assertIsNone(run.file("ZEMBO.VAL"))

    def test_carrier_lost_at_the_menu(self):
        before = self.make_board("DOOR.SYS")
        run = self.run_door("DOOR.SYS", ["--drop-on", "Choice: ", "--menu-keys", ""] + FAST)
        self.assertEqual(run.status, 233)
        self.assertIn(b"CARRIER LOST. Program Exiting.", run.console)
        self.assertEqual(run.file("DOOR.SYS"), before)
        self.assertIsNone(run.file("ZEMBO.VAL"))


if __name__ == "__main__":
    ZEMBO, MODEMSIM, BOARD = (os.path.abspath(a) for a in sys.argv[1:4])
    testrun.main([sys.argv[0]] + (["-k", sys.argv[4]] if len(sys.argv) > 4 else []))
