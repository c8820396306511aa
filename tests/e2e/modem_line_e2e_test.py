"""The real door on a modem line with modem lines: zembo-modemsim --door-tty
serves the BBS modem on a pseudo-terminal, and the rig's preload library
gives that pseudo-terminal DCD, DSR, CTS and RI from the simulated modem and
takes the door's DTR to it. The door reads its carrier by the modem-control
ioctls, waits for it in TIOCMIWAIT, and hangs up by dropping DTR, as on
/dev/ttyS0. Locks go to a lock directory of the test's own.

    modem_line_e2e_test.py ZEMBO MODEMSIM PRELOAD BOARD [TEST_NAME]

BOARD is zembo-board, which writes the board's drop file and configuration.
"""
import fcntl
import os
import pty
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import testrun  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from callback_e2e_test import FAST, Run, console_until_end  # noqa: E402

ZEMBO = MODEMSIM = PRELOAD = BOARD = None


class Rig:
    """zembo-modemsim serving its modem on a pseudo-terminal."""

    def __init__(self, test, options):
        self.screen_file = os.path.join(test.board, "caller.screen")
        self.trace_file = os.path.join(test.board, "line.trace")
        self.trace = open(self.trace_file, "w")
        self.proc = subprocess.Popen([MODEMSIM, "--door-tty", "--trace", "--caller-screen", self.screen_file]
                                     + options, stdout=subprocess.PIPE, stderr=self.trace, text=True)
        test.addCleanup(self.close)
        printed = {}
        for _ in range(3 if "--caller-tty" in options else 2):
            words = self.proc.stdout.readline().split(None, 1)
            if len(words) == 2:
                printed[words[0]] = words[1].strip()
        test.assertIn("door-tty", printed)
        test.assertIn("modem-lines", printed)
        self.tty, self.lines = printed["door-tty"], printed["modem-lines"]
        self.caller_tty = printed.get("caller-tty")

    def env(self):
        asan = os.environ.get("ASAN_OPTIONS", "")
        return {"LD_PRELOAD": PRELOAD, "ZEMBO_RIG_TTY": self.tty, "ZEMBO_RIG_LINES": self.lines,
                # The sanitizer runtime need not come first: the preload library is the rig's.
                "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()
        self.trace.close()

    def screen(self):
        self.close()
        with open(self.screen_file, "rb") as f:
            return f.read().decode("cp437")

    def events(self):
        """(ms, what) of each line event the rig traced."""
        self.close()
        with open(self.trace_file) as f:
            return [(int(m.group(1)), m.group(2)) for m in (re.match(r"(\d+) (.*)", l) for l in f) if m]

    def dtr_drops(self):
        """How long (ms) each of the door's DTR drops lasted, as the modem's side saw them."""
        drops, low_at = [], None
        for ms, what in self.events():
            if what == "rig: DTR low":
                low_at = ms
            elif what == "rig: DTR high" and low_at is not None:
                drops.append(ms - low_at)
                low_at = None
        return drops


def words_of(console):
    """The sysop's terminal output as plain words: the renderer's cursor
    moves and colours taken out, blanks run together."""
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b" ", console)
    return b" ".join(text.split())


def set_cflag(path, on=0, off=0):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    try:
        attrs = termios.tcgetattr(fd)
        attrs[2] = (attrs[2] | on) & ~off
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
    finally:
        os.close(fd)


def settings(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    try:
        return termios.tcgetattr(fd)
    finally:
        os.close(fd)


def times_woken(pid):
    """How often the threads of pid have gone to sleep so far (each sleep
    ends in a wake-up): the kernel's voluntary context switches, added up."""
    count = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                count += sum(int(l.split()[1]) for l in f if l.startswith("voluntary_ctxt_switches"))
        except FileNotFoundError:
            pass
    return count


def settle(pid, quiet=0.5, limit=15):
    """Waits until the threads of pid have slept through `quiet` seconds
    unwoken (the menu's last output delivered, however loaded the machine),
    for at most `limit` seconds: a door that never stops waking is measured
    all the same, and fails."""
    deadline = time.monotonic() + limit
    last = times_woken(pid)
    while time.monotonic() < deadline:
        time.sleep(quiet)
        now = times_woken(pid)
        if now == last:
            return
        last = now


def settle_away_from_the_minute(pid, window=2):
    """settle(pid), then makes sure the next `window` seconds hold no turn of
    the minute: the door's one wake-up a minute (its clock and status line,
    a look at the line's carrier through the rig's socket, several switches)
    is not what the count is for."""
    settle(pid)
    to_turn = 60 - time.time() % 60
    if to_turn < window + 0.5:
        time.sleep(to_turn + 0.5)
        settle(pid)


class ModemLineEndToEnd(unittest.TestCase):
    def setUp(self):
        self.board = tempfile.mkdtemp(prefix="zembo-rig-")
        self.addCleanup(shutil.rmtree, self.board, True)
        self.locks = os.path.join(self.board, "locks")
        os.mkdir(self.locks)
        self.addCleanup(self.no_lock_left)
        subprocess.run([BOARD, self.board, "DOOR.SYS", "zembo.cfg"], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(self.board, "DOOR.SYS"), "rb") as f:
            self.door_sys = f.read()

    def no_lock_left(self):
        left = [n for n in os.listdir(self.locks) if n.startswith(("LCK..", "LTMP."))
                and n != getattr(self, "bbs_lock", None)]
        self.assertEqual(left, [], "locks left behind")

    def lock_name(self, rig):
        return "LCK.." + os.path.realpath(rig.tty)[len("/dev/"):].replace("/", "_")

    def run_door(self, rig, line="path", sighup="default", extra_env=None, modem_lines=True, signal_at=None,
                 watch=None, preexec=None, through_shell=False):
        """Runs the door on the rig's line: as ZEMBO_COM1=/dev/pts/N ("path"),
        or as fd:0 in a session of its own whose controlling terminal the
        line is ("fd0"), the sysop's console a pseudo-terminal of its own in
        both; or ("getty") as fd:0 in that session with standard input,
        output and error all the line, as a getty leaves them. Without modem_lines the rig's
        preload library is left out: a bare pseudo-terminal. signal_at:
        (text, signal) sends the door the signal once the console shows text;
        watch(console, door): called each time more of the console has come;
        preexec(): run in the door's process before exec. through_shell: the
        door started by a shell that waits for it, as a BBS's batch file is."""
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        # Each run starts from the board as the BBS wrote it, with a log of its own.
        with open(os.path.join(self.board, "DOOR.SYS"), "wb") as f:
            f.write(self.door_sys)
        log = os.path.join(self.board, "zembo.log")
        for name in (log, os.path.join(self.board, "ZEMBO.VAL")):
            if os.path.exists(name):
                os.unlink(name)
        env = dict(os.environ, TERM="xterm", ZEMBO_LOCK_DIR=self.locks, ZEMBO_LOG=log,
                   **(rig.env() if modem_lines else {}), **(extra_env or {}))
        stdin = stdout = slave
        line_fd = None
        if line == "path":
            env["ZEMBO_COM1"] = rig.tty
        else:
            env["ZEMBO_COM1"] = "fd:0"
            line_fd = os.open(rig.tty, os.O_RDWR | os.O_NOCTTY)
            stdin = line_fd
            if line == "getty":
                stdout = line_fd

        def become_the_lines_session():
            if line in ("fd0", "getty"):
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if sighup == "ignored":
                signal.signal(signal.SIGHUP, signal.SIG_IGN)
            if preexec:
                preexec()

        argv = [ZEMBO, "DOOR.SYS", "zembo.cfg"]
        if through_shell:
            argv = ["sh", "-c", '"$@"; exit $?', "sh"] + argv
        door = subprocess.Popen(argv, cwd=self.board, env=env, stdin=stdin,
                                stdout=stdout, stderr=stdout, start_new_session=True,
                                preexec_fn=become_the_lines_session)
        os.close(slave)
        if line_fd is not None:
            os.close(line_fd)
        sent = []

        def signal_when_seen(console):
            if signal_at and not sent and signal_at[0] in words_of(console):
                sent.append(signal_at[1])
                os.kill(door.pid, signal_at[1])
            if watch:
                watch(console, door)

        console_settings = os.dup(master)
        console = console_until_end(self, door, master, signal_when_seen)
        terminal = termios.tcgetattr(console_settings)
        os.close(console_settings)
        line_settings = settings(rig.tty) if os.path.exists(rig.tty) else None
        run = Run(self.board, door.returncode, console, rig.screen(), terminal)
        run.pid = door.pid
        run.line_after = line_settings
        run.cflag_after = line_settings[2] if line_settings else None
        run.log = run.file("zembo.log").decode(errors="replace") if run.file("zembo.log") else ""
        return run

    def door_sys_line(self, run, n):
        return run.file("DOOR.SYS").decode("cp437").split("\r\n")[n - 1]

    def assert_verified(self, run):
        self.assertEqual(run.status, 0, run.console[-2000:])
        self.assertIn("Great, you got it!", run.screen)
        self.assertEqual(self.door_sys_line(run, 15), "20")
        self.assertEqual(run.file("ZEMBO.VAL"), b"John Smith, 416-736-1234\r\n")

    def assert_untouched(self, run):
        self.assertEqual(run.file("DOOR.SYS"), self.door_sys)
        self.assertIsNone(run.file("ZEMBO.VAL"))

    def assert_hang_up_timings(self, drops, count):
        # Drop n lasts n x 100 ms; generous above, as a loaded machine may be slow.
        self.assertGreaterEqual(len(drops), count, drops)
        for n, ms in enumerate(drops[:count], 1):
            self.assertGreaterEqual(ms, n * 100 - 15, drops)
            self.assertLess(ms, n * 100 + 600, drops)

    # ------------------------------------------------------------- the tests

    def test_success_on_the_device_with_the_bbs_lock_and_hupcl(self):
        """The BBS (this test, the door's parent) holds the line's lock and
        leaves HUPCL set: the door uses the line, its lock and HUPCL stay."""
        rig = Rig(self, ["--menu-keys", "DYY"] + FAST)
        self.bbs_lock = self.lock_name(rig)
        lock = os.path.join(self.locks, self.bbs_lock)
        with open(lock, "w") as f:
            f.write("%10d\n" % os.getpid())
        self.addCleanup(os.unlink, lock)
        set_cflag(rig.tty, on=termios.HUPCL, off=termios.CLOCAL)
        run = self.run_door(rig)
        self.assert_verified(run)
        self.assertIn(b"Carrier Detected", run.console)
        self.assertNotIn(b"no modem lines", run.console)
        # The hang-up before the dial: one DTR drop was enough, the modem hung up on it.
        drops = rig.dtr_drops()
        self.assert_hang_up_timings(drops, 1)
        self.assertTrue(any(what == "bbs: DTR dropped" for _, what in rig.events()))
        with open(lock) as f:
            self.assertEqual(f.read(), "%10d\n" % os.getpid())
        self.assertTrue(run.cflag_after & termios.HUPCL, "HUPCL was not put back")

    def test_hupcl_on_a_serial_port_is_cleared_only_when_no_one_the_door_knows_holds_it(self):
        """The rig answering as a serial driver, whose last close hangs the
        line up under HUPCL: a device the door opened with no holder it
        knows of gets HUPCL cleared before the door's close; one the BBS
        (this test) lends it, by its lock file or its flock, goes back with
        HUPCL as found. The door's own carrier watch, which holds a copy of
        the line while the door waits, is no other holder."""
        for holder in ("none", "lock", "flock"):
            with self.subTest(holder=holder):
                rig = Rig(self, ["--menu-keys", ""] + FAST)
                set_cflag(rig.tty, on=termios.HUPCL, off=termios.CLOCAL)
                if holder == "lock":
                    self.bbs_lock = self.lock_name(rig)
                    lock = os.path.join(self.locks, self.bbs_lock)
                    with open(lock, "w") as f:
                        f.write("%10d\n" % os.getpid())
                    self.addCleanup(os.unlink, lock)
                if holder == "flock":
                    held = os.open(rig.tty, os.O_RDWR | os.O_NOCTTY)
                    self.addCleanup(os.close, held)
                    fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
                run = self.run_door(rig, extra_env={"ZEMBO_RIG_SERIAL_DRIVER": "1"},
                                    signal_at=(b"Choice:", signal.SIGTERM))
                # Stopped at its menu, so the door took the line: the stop
                # comes as the sysop's screen shows the menu, which may be
                # before the caller's side has all of it (so his screen is
                # not what is looked at here).
                self.assertEqual(run.status, -signal.SIGTERM, run.console[-800:])
                self.assertIn(b"Choice:", words_of(run.console))
                self.assertEqual(bool(run.cflag_after & termios.HUPCL), holder != "none")

    def test_a_lock_lent_from_further_up_than_the_doors_parent(self):
        """The BBS (this test) holds the lock and starts the door through a
        batch file's shell: an ancestor's lock, the line is the door's (it
        runs to the menu, where the caller hangs up) and the lock stays."""
        rig = Rig(self, ["--drop-on", "Choice: ", "--menu-keys", ""] + FAST)
        self.bbs_lock = self.lock_name(rig)
        lock = os.path.join(self.locks, self.bbs_lock)
        with open(lock, "w") as f:
            f.write("%10d\n" % os.getpid())
        self.addCleanup(os.unlink, lock)
        run = self.run_door(rig, through_shell=True)
        self.assertEqual(run.status, 233, run.console[-800:])
        self.assertIn(b"CARRIER LOST. Program Exiting.", run.console)
        self.assertIn("Choice: ", run.screen)
        self.assert_untouched(run)
        self.assertEqual(rig.dtr_drops(), [])
        with open(lock) as f:
            self.assertEqual(f.read(), "%10d\n" % os.getpid())

    def success_on_the_controlling_terminal(self, line):
        """The line the door's controlling terminal, its carrier dropped and
        regained across the call-back (CLOCAL and SIGHUP ignored meanwhile)."""
        rig = Rig(self, ["--menu-keys", "DYY"] + FAST)
        set_cflag(rig.tty, on=termios.HUPCL, off=termios.CLOCAL)
        run = self.run_door(rig, line=line)
        self.assert_verified(run)
        self.assertTrue(run.cflag_after & termios.HUPCL, "HUPCL was not put back")
        self.assertFalse(run.cflag_after & termios.CLOCAL, "CLOCAL was left set")
        self.assert_hang_up_timings(rig.dtr_drops(), 1)
        self.assertNotIn("GATEFORGE", run.screen)
        self.assertNotIn("Carrier Detected", run.screen)
        return run

    # Two tests, so they run side by side: each waits out a whole call-back.

    def test_success_on_fd0_with_a_console_of_its_own(self):
        run = self.success_on_the_controlling_terminal("fd0")
        self.assertIn(b"Carrier Detected", run.console)

    def test_success_as_under_a_getty_every_standard_descriptor_the_line(self):
        # Nothing local may reach the caller.
        self.success_on_the_controlling_terminal("getty")

    def test_carrier_lost_at_the_menu_seen_on_dcd(self):
        """CLOCAL set by the BBS: the line is not hung up by the driver, only
        DCD falls, and the door sees it through its modem lines: woken by
        TIOCMIWAIT, or where the driver refuses that, by its look every 40 ms;
        on the device it opened and on fd:0, its controlling terminal."""
        for line, refused in (("path", False), ("path", True), ("fd0", False), ("fd0", True)):
            with self.subTest(line=line, tiocmiwait_refused=refused):
                rig = Rig(self, ["--drop-on", "Choice: ", "--menu-keys", ""] + FAST)
                set_cflag(rig.tty, on=termios.CLOCAL)
                run = self.run_door(rig, line=line,
                                    extra_env={"ZEMBO_RIG_REFUSE_MIWAIT": "1"} if refused else None)
                self.assertEqual(run.status, 233)
                self.assertIn(b"CARRIER LOST. Program Exiting.", run.console)
                self.assertIn("Choice: ", run.screen)
                self.assert_untouched(run)
                self.assertEqual(rig.dtr_drops(), [])

    def test_a_silent_carrier_drop_at_the_menu_wakes_the_door_at_once(self):
        """A modem that says nothing when the call ends (Q1) and a line the
        driver does not hang up (CLOCAL): only DCD falls. The door sleeping
        in TIOCMIWAIT is woken by it and ends then, not when the minute
        turns and wakes it anyway."""
        # The minute's turn is kept well away from the call.
        to_turn = 60 - time.time() % 60
        if to_turn < 25:
            time.sleep(to_turn + 1)
        next_turn = time.time() - time.time() % 60 + 60
        # The caller hangs up once the door has long been asleep at the menu.
        script = os.path.join(self.board, "caller.script")
        with open(script, "w") as f:
            f.write("wait Choice: \npause 3000\nhangup\n")
        rig = Rig(self, ["--quiet", "--script", script] + FAST)
        set_cflag(rig.tty, on=termios.CLOCAL)
        run = self.run_door(rig)
        ended = time.time()
        self.assertEqual(run.status, 233, run.console[-800:])
        self.assertIn(b"CARRIER LOST. Program Exiting.", run.console)
        self.assertIn("Choice: ", run.screen)
        self.assertLess(ended, next_turn, "the door saw the carrier gone only when the minute turned")

    def test_caller_hangs_up_on_the_doors_controlling_terminal(self):
        """The line is the door's controlling terminal: the caller's hang-up
        hangs it up and SIGHUP comes; that is a lost carrier, also when the
        BBS started the door with SIGHUP ignored."""
        for sighup in ("default", "ignored"):
            with self.subTest(sighup=sighup):
                rig = Rig(self, ["--drop-on", "Choice: ", "--menu-keys", ""] + FAST)
                set_cflag(rig.tty, off=termios.CLOCAL)
                run = self.run_door(rig, line="fd0", sighup=sighup)
                self.assertEqual(run.status, 233, run.console[-800:])
                self.assertIn(b"CARRIER LOST. Program Exiting.", run.console)
                self.assertTrue(any("the line is hung up" in what for _, what in rig.events()))
                self.assertIn("outcome=carrier-lost", run.log)
                self.assertIn("Choice: ", run.screen)
                self.assert_untouched(run)
                self.assertEqual(rig.dtr_drops(), [])

    def test_a_hang_up_signal_with_the_line_still_there_ends_as_before(self):
        """SIGHUP from elsewhere (the sysop's terminal gone, a kill -HUP)
        while the line is well: the door puts the line back and dies of it.
        Started with SIGHUP ignored (nohup), it runs on; SIGTERM ends it."""
        for sighup, status in (("default", -signal.SIGHUP), ("ignored", -signal.SIGTERM)):
            with self.subTest(sighup=sighup):
                rig = Rig(self, ["--menu-keys", ""] + FAST)
                set_cflag(rig.tty, on=termios.HUPCL)
                alive_after_hang_up = []

                def hang_up_at_the_menu(console, door):
                    if alive_after_hang_up or b"Choice:" not in words_of(console):
                        return
                    os.kill(door.pid, signal.SIGHUP)
                    time.sleep(1)
                    alive_after_hang_up.append(door.poll() is None)
                    if alive_after_hang_up[0]:
                        os.kill(door.pid, signal.SIGTERM)

                run = self.run_door(rig, sighup=sighup, watch=hang_up_at_the_menu)
                self.assertEqual(run.status, status, run.console[-800:])
                self.assertEqual(alive_after_hang_up, [sighup == "ignored"])
                self.assertNotIn(b"CARRIER LOST", run.console)
                self.assertIn("Choice: ", run.screen)
                self.assert_untouched(run)
                self.assertEqual(rig.dtr_drops(), [])
                self.assertTrue(run.cflag_after & termios.HUPCL)

    def test_a_request_to_stop_while_the_door_waits(self):
        """SIGTERM or SIGINT while the door waits at its menu: it puts the
        sysop's terminal and the line back as it found them, gives up its
        lock, writes the call's record once and dies of that signal."""
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                rig = Rig(self, ["--menu-keys", ""] + FAST)
                set_cflag(rig.tty, on=termios.HUPCL, off=termios.CLOCAL)
                line_before = settings(rig.tty)
                run = self.run_door(rig, signal_at=(b"Choice:", sig))
                self.assertEqual(run.status, -sig)
                self.assertNotIn(b"CARRIER LOST", run.console)
                self.assert_untouched(run)
                lflag = run.terminal[3]
                self.assertTrue(lflag & termios.ICANON and lflag & termios.ECHO, "terminal left raw")
                self.assertEqual(run.line_after, line_before, "the line's settings were not put back")
                self.assertEqual(os.listdir(self.locks), [])
                records = run.log.splitlines()
                self.assertEqual(len(records), 1, run.log)
                for field in ("outcome=stopped", "signal=%s" % sig.name, "at=menu", "status=%d" % (128 + sig)):
                    self.assertIn(" " + field, records[0])

    def test_a_line_without_modem_lines_is_named_at_start_up(self):
        """A bare pseudo-terminal: the console and the log say that it has no
        modem lines; the door runs on, and ends when the line goes."""
        rig = Rig(self, ["--drop-on", "Choice: ", "--menu-keys", ""] + FAST)
        run = self.run_door(rig, modem_lines=False)
        self.assertEqual(run.status, 233)
        self.assertIn(("%s has no modem lines" % rig.tty).encode(), words_of(run.console))
        self.assertIn("event=warning", run.log)
        self.assertIn("has no modem lines", run.log)
        self.assertIn("outcome=carrier-lost", run.log)
        self.assertIn("Choice: ", run.screen)
        self.assert_untouched(run)

    def test_waiting_at_the_menu_the_door_sleeps_until_the_carrier_changes(self):
        """A caller who types nothing: with TIOCMIWAIT the door is not woken
        at all (the count is taken away from a turn of the minute, which
        wakes it once); where the driver
        refuses it, the carrier is looked at every 40 ms, and the same count
        shows those wake-ups."""
        for refused, bound in ((False, lambda n: n <= 4), (True, lambda n: n >= 10)):
            with self.subTest(tiocmiwait_refused=refused):
                rig = Rig(self, ["--menu-keys", ""] + FAST)
                woken = []

                def count_at_the_menu(console, door):
                    if woken or b"Choice:" not in words_of(console):
                        return
                    if not refused:
                        settle_away_from_the_minute(door.pid)
                    before = times_woken(door.pid)
                    time.sleep(2)
                    woken.append(times_woken(door.pid) - before)
                    os.kill(door.pid, signal.SIGTERM)

                # A console directory of its own: every door that starts
                # looks at the sockets of its node in its directory, and a
                # look at this door's socket would wake it.
                env = {"ZEMBO_CONSOLE_DIR": os.path.join(self.board, "consoles")}
                if refused:
                    env["ZEMBO_RIG_REFUSE_MIWAIT"] = "1"
                run = self.run_door(rig, watch=count_at_the_menu, extra_env=env)
                self.assertEqual(run.status, -signal.SIGTERM, run.console[-800:])
                self.assertEqual(len(woken), 1, "the menu never came")
                self.assertTrue(bound(woken[0]), "woken %d times in 2 s at the menu" % woken[0])
                self.assertIn("Choice: ", run.screen)
                self.assert_untouched(run)
                self.assertEqual(rig.dtr_drops(), [])

    def test_a_modem_that_keeps_carrier_through_every_hang_up(self):
        rig = Rig(self, ["--ignore-dtr", "--no-escape", "--menu-keys", "DYY"] + FAST)
        run = self.run_door(rig)
        self.assertEqual(run.status, 0)
        self.assertIn("Aborting call back verifier...", run.screen)
        self.assert_untouched(run)
        # Three hang-ups of four DTR drops each, 100 to 400 ms.
        drops = rig.dtr_drops()
        self.assertEqual(len(drops), 12, drops)
        for attempt in range(3):
            self.assert_hang_up_timings(drops[attempt * 4:attempt * 4 + 4], 4)

    def test_a_strangers_lock_refuses_the_line_and_names_him(self):
        rig = Rig(self, FAST)
        stranger = subprocess.Popen(["sleep", "60"])
        self.addCleanup(stranger.wait)
        self.addCleanup(stranger.kill)
        lock = os.path.join(self.locks, self.lock_name(rig))
        with open(lock, "w") as f:
            f.write("%10d\n" % stranger.pid)
        self.bbs_lock = self.lock_name(rig)
        self.addCleanup(os.unlink, lock)
        run = self.run_door(rig)
        self.assertEqual(run.status, 234)
        seen = words_of(run.console)
        self.assertIn(b"Fossil Driver not loaded or requested port is unavailable", seen)
        self.assertIn(("Device or resource busy (locked by pid %d)" % stranger.pid).encode(), seen)
        self.assertIn("locked by pid %d" % stranger.pid, run.log)
        self.assertNotIn("Choice: ", run.screen)
        self.assert_untouched(run)
        self.assertEqual(rig.dtr_drops(), [])
        with open(lock) as f:
            self.assertEqual(f.read(), "%10d\n" % stranger.pid)

    def test_a_lock_that_names_no_process_yet_is_waited_for_then_refuses(self):
        """Another program has just made its lock and not written its pid:
        the door waits for it to settle, then refuses the line (234) and
        names the lock; the lock stays as it is."""
        rig = Rig(self, FAST)
        self.bbs_lock = self.lock_name(rig)
        lock = os.path.join(self.locks, self.bbs_lock)
        open(lock, "w").close()
        self.addCleanup(os.unlink, lock)
        started = time.monotonic()
        run = self.run_door(rig)
        self.assertEqual(run.status, 234, run.console[-800:])
        self.assertGreaterEqual(time.monotonic() - started, 3.0)
        seen = words_of(run.console)
        self.assertIn(b"Fossil Driver not loaded or requested port is unavailable", seen)
        self.assertIn(("its lock %s names no process" % lock).encode(), seen)
        self.assertNotIn("Choice: ", run.screen)
        self.assert_untouched(run)
        self.assertEqual(os.path.getsize(lock), 0)

    def test_picocom_and_the_door_keep_each_other_off_the_line(self):
        """Debian's picocom locks a device with flock(2), not a lock file:
        while the door holds its line picocom may not have it, and while
        picocom holds it the door refuses it (234) and names picocom."""
        picocom = shutil.which("picocom")
        if not picocom:
            self.skipTest("picocom is not installed")
        # picocom refused while the door waits at its menu.
        rig = Rig(self, ["--menu-keys", ""] + FAST)
        tried = []

        def picocom_at_the_menu(console, door):
            if tried or b"Choice:" not in words_of(console):
                return
            tried.append(subprocess.run([picocom, "-q", "-X", rig.tty], stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True, timeout=30))
            os.kill(door.pid, signal.SIGTERM)

        run = self.run_door(rig, watch=picocom_at_the_menu)
        self.assertEqual(run.status, -signal.SIGTERM, run.console[-800:])
        self.assertEqual(len(tried), 1, "the menu never came")
        self.assertNotEqual(tried[0].returncode, 0, "picocom took the door's line")
        self.assertIn("cannot lock %s" % rig.tty, tried[0].stderr)
        # The door refused while picocom holds the line.
        rig = Rig(self, FAST)
        holder = subprocess.Popen([picocom, "-q", "--exit-after", "60000", rig.tty], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        for _ in range(200):
            with open("/proc/locks") as f:
                if any(" %d " % holder.pid in l for l in f):
                    break
            time.sleep(0.05)
        picocom_when_refused = []

        def picocom_still_there(console, door):
            if not picocom_when_refused and b"requested port is unavailable" in words_of(console):
                picocom_when_refused.append(holder.poll())

        run = self.run_door(rig, watch=picocom_still_there)
        self.assertEqual(run.status, 234, run.console[-800:])
        seen = words_of(run.console)
        self.assertIn(b"Fossil Driver not loaded or requested port is unavailable", seen)
        self.assertIn(("held with flock by another program (locked by pid %d)" % holder.pid).encode(), seen)
        self.assertNotIn("Choice: ", run.screen)
        self.assert_untouched(run)
        self.assertEqual(picocom_when_refused, [None], "picocom lost its line")

    def test_a_bbs_that_flocks_its_line_lends_it_to_the_door(self):
        """The BBS (this test, the door's parent) holds flock on the line
        and starts the door on it: the line is the door's (it runs to the
        menu, where the caller hangs up)."""
        rig = Rig(self, ["--drop-on", "Choice: ", "--menu-keys", ""] + FAST)
        held = os.open(rig.tty, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, held)
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        run = self.run_door(rig)
        self.assertEqual(run.status, 233, run.console[-800:])
        self.assertIn("Choice: ", run.screen)
        self.assert_untouched(run)

    def test_nothing_planted_in_the_lock_directory_is_followed_or_removed(self):
        """Another local user may write the lock directory: a link under the
        temporary name the door writes its lock under (LTMP.<its pid>), planted
        before the door starts, is neither followed nor removed, and the lock
        still goes into place; a link or a FIFO where the lock belongs refuses
        the line without waiting on it."""
        dead = subprocess.Popen(["true"])
        dead.wait()
        victim = os.path.join(self.board, "victim")
        cases = [("a link under the temporary name", "temp-link", "the sysop's file\n"),
                 ("the lock a link to a lock naming an ended process", "lock-link", "%10d\n" % dead.pid),
                 ("the lock a FIFO", "lock-fifo", None)]
        for what, plant, victim_text in cases:
            with self.subTest(what):
                rig = Rig(self, ["--menu-keys", ""] + FAST)
                lock = os.path.join(self.locks, self.lock_name(rig))
                if victim_text is not None:
                    with open(victim, "w") as f:
                        f.write(victim_text)

                def plant_in(name):
                    path = os.path.join(self.locks, name)
                    if plant == "lock-fifo":
                        os.mkfifo(path)
                    else:
                        os.symlink(victim, path)

                # The temporary name holds the door's pid: planted in the
                # door's own process, before exec.
                temp_link = plant == "temp-link"
                if not temp_link:
                    plant_in(os.path.basename(lock))
                locks_at_the_menu = []

                def lock_at_the_menu(console, door):
                    if not locks_at_the_menu and b"Choice:" in words_of(console):
                        with open(lock) as f:
                            locks_at_the_menu.append(f.read())
                        os.kill(door.pid, signal.SIGTERM)

                try:
                    run = self.run_door(rig, watch=lock_at_the_menu,
                                        preexec=(lambda: plant_in("LTMP.%d" % os.getpid())) if temp_link else None)
                    planted = os.path.join(self.locks, "LTMP.%d" % run.pid) if temp_link else lock
                    if victim_text is not None:
                        with open(victim) as f:
                            self.assertEqual(f.read(), victim_text, "the door wrote through a planted link")
                    self.assertTrue(os.path.islink(planted) if plant != "lock-fifo"
                                    else stat.S_ISFIFO(os.lstat(planted).st_mode),
                                    "what was planted is removed or replaced")
                    self.assert_untouched(run)
                    self.assertEqual(rig.dtr_drops(), [])
                    if temp_link:
                        self.assertEqual(run.status, -signal.SIGTERM, run.console[-800:])
                        self.assertEqual(locks_at_the_menu, ["%10d\n" % run.pid])
                        self.assertFalse(os.path.lexists(lock), "the door's lock left behind")
                    else:
                        self.assertEqual(run.status, 234, run.console[-800:])
                        seen = words_of(run.console)
                        self.assertIn(b"Fossil Driver not loaded or requested port is unavailable", seen)
                        self.assertIn(("its lock %s is not a lock file" % lock).encode(), seen)
                        self.assertEqual(locks_at_the_menu, [])
                finally:
                    for name in os.listdir(self.locks):
                        if os.path.islink(os.path.join(self.locks, name)) or name == os.path.basename(lock):
                            os.unlink(os.path.join(self.locks, name))

if __name__ == "__main__":
    ZEMBO, MODEMSIM, PRELOAD, BOARD = (os.path.abspath(a) for a in sys.argv[1:5])
    testrun.main([sys.argv[0]] + (["-k", sys.argv[5]] if len(sys.argv) > 5 else []))
