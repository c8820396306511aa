"""The sysop's window onto a running door, with the real binaries: zembo with
its own console on /dev/null and its line on zembo-modemsim, and
zembo-console listing it and attaching to it under a pseudo-terminal that
pyte reads back. Every socket lives in a directory of the test's own
(ZEMBO_CONSOLE_DIR).

    console_e2e_test.py ZEMBO MODEMSIM BOARD CONSOLE PRELOAD TERMINAL_FAULTS [TEST_NAME]
"""
import errno
import fcntl
import os
import pty
import re
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import unittest

import pyte

ZEMBO = MODEMSIM = BOARD = CONSOLE = PRELOAD = TERMINAL_FAULTS = None
RUN_LIMIT_S = 150  # far above the longest run; only a hung door reaches it
WAIT_S = 30        # for something a console should show; generous for a loaded machine

UP, DOWN, ALT_C, ALT_H, ESC, DETACH = b"\x1b[A", b"\x1b[B", b"\x1bc", b"\x1bh", b"\x1b", b"\x1d"

# The caller waits at the menu until the sysop's chat is over, then takes
# the call-back as usual.
AFTER_CHAT = r"""
wait Choice:
wait Sysop chat ended.
pause 300
type D
wait ?\x20
type Y
wait ?\x20
type Y
answer 800
wait NAME for verification:\x20
type John Smith\r
"""

# The whole call-back, with no chat.
CALL_BACK = AFTER_CHAT.replace("wait Sysop chat ended.\npause 300\n", "")
assert CALL_BACK != AFTER_CHAT

# The caller only ever waits at the menu.
STAYS = "wait Choice:\nwait never shown\n"


def minutes_on(status_row):
    """The minutes left the status line shows (its sixth field), or None."""
    fields = status_row.split("\u2502")
    return int(fields[5]) if len(fields) > 5 and fields[5].strip().isdigit() else None


class Door:
    """One door: zembo-modemsim as its line (RFC 2217 on loopback) with a
    scripted caller, zembo with standard input and output on /dev/null."""

    def __init__(self, test, script, stdout="/dev/null", extra_env=None, board=None, drop="DOOR.SYS",
                 stderr=None, preexec_fn=None):
        self.test = test
        board = board or test.board
        self.screen_file = os.path.join(board, "caller.screen")
        script_file = os.path.join(board, "caller.script")
        with open(script_file, "w") as f:
            f.write(script)
        self.sim = subprocess.Popen([MODEMSIM, "--door-port", "0", "--caller-screen", self.screen_file,
                                     "--script", script_file, "--connect-delay", "1000", "--key-gap", "20"],
                                    stdout=subprocess.PIPE, text=True)
        test.addCleanup(self.stop_line)
        words = self.sim.stdout.readline().split()
        test.assertEqual(words[0], "door-port", words)
        self.log = os.path.join(board, "zembo.log")
        env = {k: v for k, v in os.environ.items() if k != "ZEMBO_CONSOLE_GROUP"}
        env.update(ZEMBO_COM1="rfc2217://127.0.0.1:%s" % words[1], ZEMBO_CONSOLE_DIR=test.dir,
                   ZEMBO_LOG=self.log)
        env.update(extra_env or {})
        out = open(stdout, "wb")
        err = open(stderr, "wb") if stderr else subprocess.DEVNULL
        self.proc = subprocess.Popen([ZEMBO, drop, "zembo.cfg"], cwd=board, env=env,
                                     stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                     start_new_session=True, preexec_fn=preexec_fn)
        out.close()
        if stderr:
            err.close()
        test.addCleanup(self.kill)

    def socket_path(self, name="node1.sock"):
        path = os.path.join(self.test.dir, name)
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline and self.proc.poll() is None:
            if os.path.exists(path) and listening(path):
                return path
            time.sleep(0.05)
        self.test.fail("no console socket %s (door status %s)" % (path, self.proc.poll()))

    def wait_asleep_at_menu(self):
        """Until the door shows its menu and sleeps in its wait: a crash
        signal sent then finds no step of the door's own under way."""
        path = self.socket_path()
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(WAIT_S)
                s.connect(path)
                info = s.recv(3 + 1024)[3:].split(b"\t")
            if len(info) == 5 and info[4].startswith(b"menu"):
                # What the door does when the console leaves is done within
                # a wait or two; then it sleeps until the minute turns (seen
                # asleep twice, 50 ms apart).
                asleep = 0
                for _ in range(100):
                    with open("/proc/%d/wchan" % self.proc.pid) as f:
                        asleep = asleep + 1 if "poll" in f.read() else 0
                    if asleep == 2:
                        return
                    time.sleep(0.05)
            time.sleep(0.1)
        self.test.fail("the door never rested at its menu")

    def wait(self):
        try:
            return self.proc.wait(timeout=RUN_LIMIT_S)
        except subprocess.TimeoutExpired:
            self.kill()
            self.test.fail("the door did not end within %d s" % RUN_LIMIT_S)

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    def stop_line(self):
        if self.sim.poll() is None:
            self.sim.send_signal(signal.SIGTERM)
            try:
                self.sim.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.sim.kill()
                self.sim.wait()
        self.sim.stdout.close()

    def caller_screen(self):
        self.stop_line()
        with open(self.screen_file, "rb") as f:
            return f.read().decode("cp437")

    def log_text(self):
        if not os.path.exists(self.log):
            return ""
        with open(self.log, errors="replace") as f:
            return f.read()


def cpu_seconds(pid):
    """The CPU time a process has used so far (user and system)."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def as_user(uid, gid, groups=()):
    """For preexec_fn: the child runs as uid, in gid and groups."""
    def become():
        os.setgroups(list(groups))
        os.setresgid(gid, gid, gid)
        os.setresuid(uid, uid, uid)
    return become


def message(kind, payload):
    return kind + struct.pack(">H", len(payload)) + payload


class Impostor:
    """Another user's listener on a console socket, answering as a door
    would and counting what each connection sends it. With bind_first the
    socket is bound before the ids are dropped (in a directory the user may
    not write), so only the credentials it listens with are another's."""

    def __init__(self, test, path, uid, gid, bind_first=False):
        ready_r, ready_w = os.pipe()
        self.reports_r, reports_w = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.close(ready_r)
                os.close(self.reports_r)
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                if bind_first:
                    s.bind(path)
                as_user(uid, gid)()
                if not bind_first:
                    s.bind(path)
                    os.chmod(path, 0o777)  # anyone may connect
                s.listen(8)
                os.write(ready_w, b"!")
                s.settimeout(WAIT_S * 4)
                while True:
                    conn, _ = s.accept()
                    conn.settimeout(5)
                    got = b""
                    try:
                        conn.sendall(message(b"I", b"1\t4242\tJohn Smith\t60\tenter the SYSOP PASSWORD"))
                        while True:
                            chunk = conn.recv(4096)
                            if not chunk:
                                break
                            got += chunk
                    except OSError:
                        pass
                    conn.close()
                    os.write(reports_w, b"%d\n" % len(got))
            finally:
                os._exit(0)
        os.close(ready_w)
        os.close(reports_w)
        test.addCleanup(self.stop)
        test.assertEqual(os.read(ready_r, 1), b"!", "the impostor never listened")
        os.close(ready_r)

    def stop(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass
        except ProcessLookupError:
            pass

    def reports(self):
        """What each connection sent, in bytes, for those it has seen end."""
        self.stop()
        out = b""
        while True:
            chunk = os.read(self.reports_r, 4096)
            if not chunk:
                break
            out += chunk
        os.close(self.reports_r)
        return [int(n) for n in out.split()]


def listening(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        s.connect(path)
        return True
    except OSError:
        return False
    finally:
        s.close()


class Console:
    """zembo-console attached under a pseudo-terminal of rows x 80, its
    screen read back through pyte."""

    def __init__(self, test, target, rows=26, env=None, preexec_fn=None):
        self.test = test
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, 80, 0, 0))
        full_env = dict(os.environ, TERM="xterm", LANG="C.UTF-8", LC_ALL="C.UTF-8", ZEMBO_CONSOLE_DIR=test.dir,
                        **(env or {}))
        self.proc = subprocess.Popen([CONSOLE, target], stdin=slave, stdout=slave, stderr=slave,
                                     env=full_env, start_new_session=True, preexec_fn=preexec_fn)
        os.close(slave)
        self.screen = pyte.Screen(80, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = bytearray()
        test.addCleanup(self.close)

    def pump(self, seconds):
        """Reads what came, for up to seconds; False once the console has ended."""
        ready, _, _ = select.select([self.master], [], [], seconds)
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            return False
        self.raw += chunk
        self.stream.feed(chunk)
        return True

    def rows(self):
        return self.screen.display

    def text(self):
        return "\n".join(self.rows())

    def wait_for(self, predicate, what):
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline:
            if predicate(self):
                return
            if not self.pump(0.2):
                break
        self.test.assertTrue(predicate(self), "the console never showed %s:\n%s" % (what, self.text()))

    def wait_for_text(self, text):
        self.wait_for(lambda c: text in c.text(), repr(text))

    def type(self, keys):
        os.write(self.master, keys)

    def status_row(self):
        return self.rows()[24]

    def end(self):
        """Waits for zembo-console to end; its exit status and all it wrote."""
        deadline = time.monotonic() + WAIT_S
        while time.monotonic() < deadline and self.pump(0.2):
            pass
        try:
            status = self.proc.wait(timeout=WAIT_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.test.fail("zembo-console did not end")
        return status, bytes(self.raw)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        try:
            os.close(self.master)
        except OSError:
            pass


def terminal_restored(raw):
    """True when what zembo-console wrote ends by giving the terminal back
    (xterm's autowrap on again and the cursor shown, after its last drawing)."""
    return raw.rfind(b"\x1b[?7h") > raw.rfind(b"\x1b[?7l") and raw.rfind(b"\x1b[?25h") >= raw.rfind(b"\x1b[?25l")


class ConsoleEndToEnd(unittest.TestCase):
    def setUp(self):
        self.board = self.new_board()
        self.dir = os.path.join(self.board, "consoles")

    def new_board(self, drop="DOOR.SYS"):
        """A board directory of its own, with a drop file and a configuration."""
        board = tempfile.mkdtemp(prefix="zembo-console-e2e-")
        self.addCleanup(shutil.rmtree, board, True)
        subprocess.run([BOARD, board, "title=Console board", drop, "zembo.cfg"], check=True,
                       stdout=subprocess.DEVNULL)
        return board

    def listing(self, env=None):
        out = subprocess.run([CONSOLE], env=dict(os.environ, ZEMBO_CONSOLE_DIR=self.dir, **(env or {})),
                             capture_output=True, text=True, timeout=WAIT_S)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout

    def assert_socket_gone(self):
        left = [n for n in os.listdir(self.dir) if n.endswith(".sock")] if os.path.isdir(self.dir) else []
        self.assertEqual(left, [])

    def test_watch_steer_chat_and_detach_while_the_call_back_goes_on(self):
        door = Door(self, AFTER_CHAT)
        door.socket_path()
        self.assertEqual(os.stat(self.dir).st_mode & 0o777, 0o700)
        listed = self.listing()
        self.assertRegex(listed, r"\n1\s+%d\s+John Smith\s+\d+\s+menu\n" % door.proc.pid)

        console = Console(self, "1")
        console.wait_for_text("Choice:")
        console.wait_for(lambda c: minutes_on(c.status_row()) is not None, "the status line")
        self.assertIn("Ctrl-] detaches", console.text())
        self.assertIn("John Smith", console.status_row())
        before = minutes_on(console.status_row())
        self.assertIsNotNone(before, console.status_row())
        console.type(UP)
        console.wait_for(lambda c: minutes_on(c.status_row()) == before + 1, "one minute more")
        console.type(DOWN + DOWN)
        console.wait_for(lambda c: minutes_on(c.status_row()) == before - 1, "two minutes less")
        console.type(UP)
        console.wait_for(lambda c: minutes_on(c.status_row()) == before, "one minute more again")
        console.type(ALT_C)
        console.wait_for_text("Sysop chat started.")
        console.type(b"Hello from the sysop")
        console.wait_for_text("Hello from the sysop")
        console.type(ESC)
        console.wait_for_text("Sysop chat ended.")
        console.type(DETACH)
        status, raw = console.end()
        self.assertEqual(status, 0)
        self.assertIn(b"detached from node 1", raw)
        self.assertTrue(terminal_restored(raw))

        self.assertEqual(door.wait(), 0)
        screen = re.sub(r"\x1b\[[0-9;]*m", "", door.caller_screen())  # each chat key comes in its colour
        self.assertIn("Hello from the sysop", screen)
        self.assertIn("Great, you got it!", screen)
        self.assertEqual(open(os.path.join(self.board, "ZEMBO.VAL"), "rb").read(), b"John Smith, 416-736-1234\r\n")
        self.assert_socket_gone()

    def test_two_consoles_see_one_screen_and_alt_h_ends_the_door(self):
        door = Door(self, STAYS)
        door.socket_path()
        first, second = Console(self, "1"), Console(self, os.path.join(self.dir, "node1.sock"))
        for c in (first, second):
            c.wait_for(lambda c: minutes_on(c.status_row()) is not None, "the status line")
        # Keys from either are the sysop's: the one screen moves on both.
        before = minutes_on(first.status_row())
        second.type(UP)
        second.type(UP)
        for c in (first, second):
            c.wait_for(lambda c: minutes_on(c.status_row()) == before + 2, "two minutes more")
        self.assertEqual(first.rows()[:25], second.rows()[:25])
        first.type(ALT_H)
        self.assertEqual(door.wait(), 242)
        for c in (first, second):
            status, raw = c.end()
            self.assertEqual(status, 0)
            self.assertIn(b"has ended", raw)
            self.assertTrue(terminal_restored(raw))
        self.assert_socket_gone()

    def test_an_unsafe_console_directory_is_refused_with_a_warning_and_the_door_goes_on(self):
        def writable_by(mode):
            def make(path):
                os.mkdir(path)
                os.chmod(path, mode)
            return make

        def a_link(path):
            os.mkdir(path + ".real", 0o700)
            os.symlink(path + ".real", path)

        def a_file(path):
            open(path, "w").close()

        def another_users(path):
            os.mkdir(path, 0o700)
            os.chown(path, 65534, 65534)

        def another_groups(path):
            writable_by(0o770)(path)
            os.chown(path, -1, 65534)

        games = {"ZEMBO_CONSOLE_GROUP": "games"}
        # How the directory is found, the door's settings, and the reason it gives.
        cases = [("writable by others", writable_by(0o777), None, "it is writable by others"),
                 ("sticky but writable by others", writable_by(0o1777), None, "it is writable by others"),
                 ("writable by its group, no console group", writable_by(0o770), None,
                  "it is writable by its group"),
                 ("writable by a group not the console group", another_groups, games,
                  "it is writable by its group"),
                 ("a link to a directory", a_link, None, "it is not a directory"),
                 ("a file", a_file, None, "it is not a directory"),
                 ("another user's", another_users, None, "it belongs to uid 65534")]
        for how, make, env, why in cases:
            with self.subTest(how=how):
                if how in ("another user's", "writable by a group not the console group") and os.geteuid() != 0:
                    self.skipTest("needs root to give a directory to another user or group")
                self.dir = os.path.join(self.board, "consoles-" + how.replace(" ", "-").replace("'", ""))
                make(self.dir)
                door = Door(self, STAYS, extra_env=env)
                warning = "Console directory refused: %s: %s; no console socket." % (self.dir, why)
                deadline = time.monotonic() + WAIT_S
                while warning not in door.log_text() and time.monotonic() < deadline and door.proc.poll() is None:
                    time.sleep(0.05)
                self.assertIn(warning, door.log_text())
                self.assertIsNone(door.proc.poll(), "the door goes on without its console socket")
                where = self.dir + ".real" if how == "a link to a directory" else self.dir
                if os.path.isdir(where):
                    self.assertEqual(os.listdir(where), [])
                door.kill()
                door.stop_line()

    def test_a_stranger_who_reaches_the_socket_is_refused_by_his_credentials(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run zembo-console as a second user")
        os.chmod(self.board, 0o755)
        door = Door(self, STAYS)
        path = door.socket_path()
        # As if the sysop had opened the directory and the socket to all:
        # nothing but the credentials the stranger connected with stand in
        # his way.
        os.chmod(self.dir, 0o755)
        os.chmod(path, 0o777)

        # Root's group is no more than any other: only the uid counts.
        for gid in (65534, 0):
            with self.subTest(gid=gid):
                stranger = Console(self, "1", preexec_fn=as_user(65534, gid))
                status, raw = stranger.end()
                self.assertEqual(status, 1)
                self.assertIn(b"refused: uid 65534 may not attach to node 1.", raw)
                self.assertTrue(listening(path), "the door still offers its console")
        self.assertIn("Console refused: uid 65534 may not attach to node 1.", door.log_text())
        door.kill()

    def test_a_user_outside_the_console_group_is_refused_and_a_member_let_in(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run zembo-console as a second user")
        group = 60  # games: a group nobody is in
        os.chmod(self.board, 0o755)  # the way to the console directory
        door = Door(self, STAYS, extra_env={"ZEMBO_CONSOLE_GROUP": "games"})
        door.socket_path()
        st = os.stat(self.dir)
        self.assertEqual((st.st_mode & 0o777, st.st_gid), (0o770, group))

        def as_nobody(gid):
            def become():
                os.setgroups([group])
                os.setgid(gid)
                os.setuid(65534)
            return become

        # The directory lets him through by his supplementary group; the
        # door goes by the credentials he connected with.
        # Both name the console group, as the door does, so that they trust
        # its group-writable directory.
        named = {"ZEMBO_CONSOLE_GROUP": "games"}
        stranger = Console(self, "1", env=named, preexec_fn=as_nobody(65534))
        status, raw = stranger.end()
        self.assertEqual(status, 1)
        self.assertIn(b"refused: uid 65534 may not attach to node 1.", raw)
        member = Console(self, "1", env=named, preexec_fn=as_nobody(group))
        member.wait_for_text("Choice:")
        member.type(DETACH)
        self.assertEqual(member.end()[0], 0)
        door.kill()
        self.assertIn("Console refused: uid 65534 may not attach to node 1.", door.log_text())

    def test_a_stale_socket_is_replaced_and_a_second_live_door_takes_its_own_name(self):
        os.mkdir(self.dir, 0o700)
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(os.path.join(self.dir, "node1.sock"))
        stale.close()  # the name stays, with no listener behind it
        first = Door(self, STAYS)
        first.socket_path()
        second = Door(self, STAYS, board=self.new_board())
        second.socket_path("node1-%d.sock" % second.proc.pid)
        listed = self.listing()
        self.assertIn("1     %d " % first.proc.pid, listed)
        self.assertIn("1     %d " % second.proc.pid, listed)
        for door in (first, second):
            door.proc.send_signal(signal.SIGTERM)
            door.wait()
        self.assert_socket_gone()

    def test_a_door_too_busy_to_take_connections_is_not_taken_for_stale(self):
        first = Door(self, STAYS)
        path = first.socket_path()
        # Stopped, with its queue of connections full: the socket is live.
        first.proc.send_signal(signal.SIGSTOP)
        queued = []
        try:
            for _ in range(1000):
                s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                s.setblocking(False)
                try:
                    s.connect(path)
                except BlockingIOError:
                    s.close()
                    break
                queued.append(s)
            else:
                self.fail("the queue of connections never filled")
            second = Door(self, STAYS, board=self.new_board())
            second.socket_path("node1-%d.sock" % second.proc.pid)
            self.assertTrue(os.path.exists(path), "the busy door's socket is left alone")
        finally:
            first.proc.send_signal(signal.SIGCONT)
            for s in queued:
                s.close()
        for door in (first, second):
            door.proc.send_signal(signal.SIGTERM)
            door.wait()
        self.assert_socket_gone()

    def test_the_socket_goes_whichever_way_the_door_ends(self):
        # How the door is ended, and the status it ends with (a signal's negative).
        cases = [("SIGTERM", -signal.SIGTERM), ("SIGINT", -signal.SIGINT), ("SIGHUP", -signal.SIGHUP),
                 ("SIGSEGV", -signal.SIGSEGV), ("run-time error", None), ("the line gone", 233),
                 ("no port at start-up", 234)]
        for how, expected in cases:
            with self.subTest(how=how):
                read_end, write_end = os.pipe()
                no_port = {"ZEMBO_COM1": os.path.join(self.board, "no-such-tty")}
                door = Door(self, STAYS, stdout="/dev/fd/%d" % write_end,
                            extra_env=no_port if how == "no port at start-up" else None)
                os.close(write_end)
                path = door.socket_path()
                self.assertTrue(os.path.exists(path))
                if how == "no port at start-up":
                    # Offered once the drop file is read, gone with the door
                    # that could not take its port.
                    self.assertEqual(door.wait(), expected)
                    os.close(read_end)
                elif how == "the line gone":
                    door.wait_asleep_at_menu()
                    door.stop_line()
                    self.assertEqual(door.wait(), expected)
                    os.close(read_end)
                elif how == "run-time error":
                    # Its own console gone (the pipe's reader), the chat's
                    # local words fail when they go out; the failure is that of
                    # the next character the door writes, so the sysop goes on
                    # typing (a key every 200 ms, for at most WAIT_S).
                    os.close(read_end)
                    keys = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                    keys.connect(path)
                    keys.sendall(ALT_C)
                    for _ in range(WAIT_S * 5):
                        if door.proc.poll() is not None:
                            break
                        try:
                            keys.sendall(b"x")
                        except OSError:
                            break  # the door is gone
                        time.sleep(0.2)
                    status = door.wait()
                    keys.close()
                    self.assertGreater(status, 0)
                    self.assertNotIn(status, (242, 233))
                    self.assertIn("Runtime error", door.log_text())
                else:
                    door.wait_asleep_at_menu()
                    door.proc.send_signal(getattr(signal, how))
                    self.assertEqual(door.wait(), expected)
                    os.close(read_end)
                door.stop_line()
                self.assert_socket_gone()

    def test_bad_console_input_never_stalls_the_door(self):
        door = Door(self, AFTER_CHAT.replace("wait Sysop chat ended.\n", "pause 3000\n"))
        path = door.socket_path()
        # Consoles that never read, garbage, a huge write, half an escape
        # sequence left open, and a connect flood.
        stalled = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
        stalled.connect(path)
        half = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        half.connect(path)
        half.send(b"\x1b[1;")
        garbage = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        garbage.connect(path)
        garbage.setblocking(False)
        # Nothing in it is a key the door acts on: unknown sequences, stray
        # UTF-8 continuation bytes, a sequence longer than any key's.
        junk = (b"\x1b[99~" + b"\x80\xbf\xa0" + b"\x1b[" + b"1;" * 40 + b"~") * (1 << 13)
        sent = 0
        deadline = time.monotonic() + 5
        while sent < len(junk) and time.monotonic() < deadline:
            try:
                sent += garbage.send(junk[sent:sent + 65536])
            except BlockingIOError:
                time.sleep(0.01)
        self.assertGreater(sent, 65536)  # the door read it on
        flood = []
        for _ in range(200):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.connect(path)
            except OSError:
                s.close()
                continue
            flood.append(s)
            if len(flood) > 20:
                flood.pop(0).close()
        for s in flood:
            s.close()
        # The call-back goes its way meanwhile.
        self.assertEqual(door.wait(), 0)
        self.assertIn("Great, you got it!", door.caller_screen())
        for s in (stalled, garbage, half):
            s.close()
        self.assert_socket_gone()

    def test_a_door_on_fd0_as_under_a_getty_is_watched_too(self):
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        import modem_line_e2e_test as modem_line
        modem_line.MODEMSIM, modem_line.PRELOAD = MODEMSIM, PRELOAD
        rig = modem_line.Rig(self, ["--menu-keys", "", "--connect-delay", "1000", "--key-gap", "20"])
        env = dict(os.environ, TERM="xterm", ZEMBO_COM1="fd:0", ZEMBO_CONSOLE_DIR=self.dir,
                   ZEMBO_LOCK_DIR=self.board, ZEMBO_LOG=os.path.join(self.board, "zembo.log"), **rig.env())
        line_fd = os.open(rig.tty, os.O_RDWR | os.O_NOCTTY)

        def become_the_lines_session():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        door = subprocess.Popen([ZEMBO, "DOOR.SYS", "zembo.cfg"], cwd=self.board, env=env, stdin=line_fd,
                                stdout=line_fd, stderr=subprocess.DEVNULL, start_new_session=True,
                                preexec_fn=become_the_lines_session)
        os.close(line_fd)
        self.addCleanup(lambda: door.poll() is None and (door.kill(), door.wait()))
        deadline = time.monotonic() + WAIT_S
        path = os.path.join(self.dir, "node1.sock")
        while not (os.path.exists(path) and listening(path)) and time.monotonic() < deadline:
            time.sleep(0.05)
        console = Console(self, "1")
        console.wait_for(lambda c: minutes_on(c.status_row()) is not None, "the status line")
        self.assertIn("John Smith", console.status_row())
        console.type(ALT_H)
        self.assertEqual(door.wait(timeout=RUN_LIMIT_S), 242)
        self.assertIn("Choice:", rig.screen())
        self.assertEqual(console.end()[0], 0)
        self.assert_socket_gone()

    def test_what_a_door_says_of_itself_reaches_the_sysop_without_control_codes(self):
        os.mkdir(self.dir, 0o700)

        # Listeners that answer as doors might, with escape sequences in
        # what they say: a terminal must get none of them.
        # The listing asks each once; the attach asks node 8 again.
        says = {"node7.sock": (message(b"I", b"7\t4242\tJohn\x1b]0;owned\x07 \x81ber\t5\tmenu\x1b[2J"), 1),
                "node8.sock": (message(b"E", b"go away\x1b[31m\x9b1m"), 2)}
        listeners = []
        for name, (words, times) in says.items():
            listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            listener.bind(os.path.join(self.dir, name))
            listener.listen(4)
            listener.settimeout(WAIT_S)
            listeners.append(listener)

            def answer(listener=listener, words=words, times=times):
                for _ in range(times):
                    try:
                        conn, _ = listener.accept()
                    except OSError:
                        return
                    with conn:
                        conn.sendall(words)
            thread = threading.Thread(target=answer, daemon=True)
            thread.start()
            self.addCleanup(thread.join, WAIT_S)
        for listener in listeners:
            self.addCleanup(listener.close)

        env = dict(os.environ, ZEMBO_CONSOLE_DIR=self.dir, LANG="C.UTF-8", LC_ALL="C.UTF-8")
        listed = subprocess.run([CONSOLE], env=env, capture_output=True, timeout=WAIT_S)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        attached = subprocess.run([CONSOLE, "8"], env=env, capture_output=True, timeout=WAIT_S)
        self.assertEqual(attached.returncode, 1)
        for out in (listed.stdout, listed.stderr, attached.stderr):
            self.assertFalse(any(b < 32 and b not in b"\n" or b == 127 for b in out), out)
            self.assertNotIn("\u009b".encode(), out)
        self.assertRegex(listed.stdout.decode(), r"\n7\s+4242\s+John.*\u00fcber\s+5\s+menu")
        self.assertIn(b"node8.sock: go away", listed.stderr)
        self.assertIn(b"refused: go away", attached.stderr)

    def test_zembo_console_gives_the_terminal_back_however_it_ends(self):
        door = Door(self, STAYS)
        path = door.socket_path()
        # How zembo-console is ended: a signal, or the sysop's interrupt key.
        cases = [("SIGTERM", signal.SIGTERM, None), ("SIGHUP", signal.SIGHUP, None),
                 ("SIGQUIT", signal.SIGQUIT, None), ("Ctrl-C typed", signal.SIGINT, b"\x03")]

        def as_at_a_terminal():
            # The pseudo-terminal is its controlling terminal, so that Ctrl-C
            # is the interrupt key; and SIGQUIT leaves no core file.
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

        for how, sig, keys in cases:
            with self.subTest(how=how):
                console = Console(self, "1", preexec_fn=as_at_a_terminal)
                console.wait_for(lambda c: minutes_on(c.status_row()) is not None, "the status line")
                lflag = termios.tcgetattr(console.master)[3]
                self.assertFalse(lflag & (termios.ECHO | termios.ICANON), "attached, the terminal is raw")
                if keys:
                    console.type(keys)
                else:
                    console.proc.send_signal(sig)
                status, raw = console.end()
                self.assertEqual(status, -sig)
                lflag = termios.tcgetattr(console.master)[3]
                self.assertEqual(lflag & (termios.ECHO | termios.ICANON), termios.ECHO | termios.ICANON)
                self.assertTrue(terminal_restored(raw))
                console.close()
        self.assertIsNone(door.proc.poll(), "the door goes on")
        self.assertTrue(listening(path))

    def test_a_signal_as_zembo_console_makes_the_terminal_raw_finds_it_restorable(self):
        door = Door(self, STAYS)
        door.socket_path()
        asan = os.environ.get("ASAN_OPTIONS", "")
        console = Console(self, "1", env={"LD_PRELOAD": TERMINAL_FAULTS, "ZEMBO_TERMINAL_FAULT": "term-when-raw",
                                          # The sanitizer runtime need not come first: the preload is the test's.
                                          "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"})
        status, _ = console.end()
        self.assertEqual(status, -signal.SIGTERM)
        lflag = termios.tcgetattr(console.master)[3]
        self.assertEqual(lflag & (termios.ECHO | termios.ICANON), termios.ECHO | termios.ICANON,
                         "the terminal was left raw")
        self.assertIsNone(door.proc.poll(), "the door goes on")
        door.kill()

    def test_without_the_terminfo_library_the_door_shows_a_transcript_and_zembo_console_says_why(self):
        asan = os.environ.get("ASAN_OPTIONS", "")
        fault = {"LD_PRELOAD": TERMINAL_FAULTS, "ZEMBO_TERMINAL_FAULT": "no-terminfo",
                 "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        door = Door(self, STAYS, stdout="/dev/fd/%d" % slave, extra_env=dict(fault, TERM="xterm"))
        os.close(slave)
        shown = bytearray()
        deadline = time.monotonic() + WAIT_S
        while b"Choice:" not in shown and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                shown += os.read(master, 65536)
        self.assertIn(b"Choice:", shown)
        self.assertNotIn(b"\x1b", shown, "the door drew on a terminal it had no entry for")
        console = Console(self, door.socket_path(), env=fault)
        status, raw = console.end()
        self.assertEqual(status, 1)
        self.assertRegex(raw.decode("utf-8", "replace"),
                         r"zembo-console: the terminal library libtinfo\S* could not be loaded")
        self.assertIsNone(door.proc.poll(), "the door goes on")
        door.kill()

    def test_the_caller_sees_the_same_whether_or_not_a_sysop_watches(self):
        # Both doors share the test's console directory: the first takes
        # node1.sock, the other its own name.
        alone = Door(self, CALL_BACK)
        alone.socket_path()
        watched = Door(self, CALL_BACK, board=self.new_board())
        path = watched.socket_path("node1-%d.sock" % watched.proc.pid)
        # One console that never reads, and one that watches the menu and
        # leaves.
        stalled = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
        stalled.connect(path)
        console = Console(self, path)
        console.wait_for_text("Choice:")
        console.type(DETACH)
        self.assertEqual(console.end()[0], 0)
        for door in (alone, watched):
            self.assertEqual(door.wait(), 0)
        stalled.close()
        seen_alone, seen_watched = alone.caller_screen(), watched.caller_screen()
        self.assertIn("Great, you got it!", seen_alone)
        self.assertEqual(seen_watched, seen_alone)

    def test_a_drop_file_that_names_no_node_gives_node_0(self):
        door = Door(self, STAYS, board=self.new_board("DORINFO1.DEF"), drop="DORINFO1.DEF")
        door.socket_path("node0.sock")
        self.assertRegex(self.listing(), r"\n0\s+%d\s+John Smith\s+\d+\s+\w+" % door.proc.pid)
        console = Console(self, "0")
        console.wait_for(lambda c: "John Smith" in c.status_row(), "the status line")
        console.type(DETACH)
        self.assertEqual(console.end()[0], 0)
        door.proc.send_signal(signal.SIGTERM)
        door.wait()
        self.assert_socket_gone()

    def run_console(self, *args, env=None, preexec_fn=None):
        return subprocess.run([CONSOLE, *args], env=dict(os.environ, ZEMBO_CONSOLE_DIR=self.dir, **(env or {})),
                              capture_output=True, text=True, timeout=WAIT_S, preexec_fn=preexec_fn)

    def test_zembo_console_trusts_no_other_users_directory_or_door(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to listen as a second user")
        os.chmod(self.board, 0o755)

        def theirs(path):
            os.mkdir(path, 0o700)
            os.chown(path, 65534, 65534)

        def another_groups(path):
            os.mkdir(path, 0o700)
            os.chmod(path, 0o770)
            os.chown(path, -1, 65534)

        def ours(path):
            os.mkdir(path, 0o700)

        games = {"ZEMBO_CONSOLE_GROUP": "games"}
        # The directory, the sysop's settings, the impostor's ids and whether
        # he must bind as root first, and what zembo-console says is wrong.
        cases = [("another user's directory", theirs, None, (65534, 65534, False),
                  "%(dir)s: it belongs to uid 65534; not trusted."),
                 ("writable by a group not the console group", another_groups, games, (65534, 65534, True),
                  "%(dir)s: it is writable by its group; not trusted."),
                 ("another user's door in the sysop's directory", ours, None, (65534, 65534, True),
                  "served by uid 65534, neither the directory's owner (uid 0) nor root; not trusted."),
                 ("a stranger in root's group", ours, None, (65534, 0, True),
                  "served by uid 65534, neither the directory's owner (uid 0) nor root; not trusted.")]
        for how, make, env, (uid, gid, bind_first), why in cases:
            with self.subTest(how=how):
                self.dir = os.path.join(self.board, "consoles-" + how.replace(" ", "-").replace("'", ""))
                make(self.dir)
                path = os.path.join(self.dir, "node1.sock")
                impostor = Impostor(self, path, uid, gid, bind_first)
                why = why % {"dir": self.dir}
                listed = self.run_console(env=env)
                self.assertNotIn("4242", listed.stdout, "the impostor is never listed")
                self.assertIn(why, listed.stderr)
                for target in ("1", path):
                    attached = self.run_console(target, env=env)
                    self.assertEqual(attached.returncode, 1, attached.stderr)
                    self.assertIn(why, attached.stderr)
                    self.assertNotIn("Attached", attached.stdout)
                # Whatever reached him, not a byte was sent to him.
                self.assertEqual([n for n in impostor.reports() if n], [])

    def test_another_user_who_makes_the_sysops_tmp_directory_first_is_not_trusted(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to be two other users")
        # With no XDG_RUNTIME_DIR and /run not his to write, the sysop's
        # doors offer their consoles in /tmp/zembo-<uid>; another user makes
        # it first, open to all, and listens there as node 1.
        sysop_uid = 65533
        fallback = "/tmp/zembo-%d" % sysop_uid
        shutil.rmtree(fallback, ignore_errors=True)
        self.addCleanup(shutil.rmtree, fallback, True)
        os.mkdir(fallback, 0o755)
        os.chown(fallback, 65534, 65534)
        impostor = Impostor(self, os.path.join(fallback, "node1.sock"), 65534, 65534)
        env = {k: v for k, v in os.environ.items() if k not in ("ZEMBO_CONSOLE_DIR", "XDG_RUNTIME_DIR")}
        why = "%s: it belongs to uid 65534; not trusted." % fallback
        for args in ((), ("1",)):
            out = subprocess.run([CONSOLE, *args], env=env, capture_output=True, text=True, timeout=WAIT_S,
                                 preexec_fn=as_user(sysop_uid, sysop_uid))
            self.assertEqual(out.returncode, 1, out.stdout)
            self.assertIn(why, out.stderr)
            self.assertNotIn("4242", out.stdout)
        self.assertEqual(impostor.reports(), [], "nothing so much as connected to him")

    def test_a_console_directory_the_sysop_may_not_read_is_said_so(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run zembo-console as a second user")
        os.chmod(self.board, 0o755)
        os.mkdir(self.dir, 0o700)
        for args in ((), ("1",)):
            out = self.run_console(*args, preexec_fn=as_user(65534, 65534))
            self.assertEqual(out.returncode, 1, out.stdout)
            self.assertNotIn("No door is running", out.stdout)
            self.assertIn("%s: the console directory cannot be read (Permission denied)" % self.dir, out.stderr)

    def test_help_version_and_a_wrong_command_line(self):
        version = self.run_console("--version")
        self.assertEqual((version.returncode, version.stderr), (0, ""))
        self.assertRegex(version.stdout, r"^zembo-console \d+\.\d+\n$")
        helped = self.run_console("--help")
        self.assertEqual(helped.returncode, 0)
        self.assertTrue(helped.stdout.startswith("usage: zembo-console [NODE | SOCKET]\n"), helped.stdout)
        self.assertIn("Ctrl-] detaches", helped.stdout)
        for wrong in (("1", "2"), ("--no-such-option",)):
            out = self.run_console(*wrong)
            self.assertEqual(out.returncode, 2)
            self.assertIn("usage: zembo-console", out.stderr)

    def test_out_of_descriptors_the_door_turns_a_console_away_and_sleeps(self):
        door = Door(self, STAYS)
        path = door.socket_path()
        door.wait_asleep_at_menu()
        # Its lowest free descriptor is its limit now: every accept fails.
        fds = {int(n) for n in os.listdir("/proc/%d/fd" % door.proc.pid)}
        lowest_free = min(n for n in range(len(fds) + 1) if n not in fds)
        _, hard = resource.prlimit(door.proc.pid, resource.RLIMIT_NOFILE)
        resource.prlimit(door.proc.pid, resource.RLIMIT_NOFILE, (lowest_free, hard))
        turned_away = []
        for _ in range(3):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.settimeout(WAIT_S)
            s.connect(path)
            turned_away.append(s)
            self.assertEqual(s.recv(1024)[3:], b"node 1 has no descriptor to spare for a console now.")
        # With them still connected the door sleeps: over three seconds it
        # uses a small part of one (a spinning door uses all of them).
        before, started = cpu_seconds(door.proc.pid), time.monotonic()
        time.sleep(3)
        used, waited = cpu_seconds(door.proc.pid) - before, time.monotonic() - started
        self.assertLess(used, 0.1 * waited, "the door spins while out of descriptors")
        for s in turned_away:
            s.close()
        resource.prlimit(door.proc.pid, resource.RLIMIT_NOFILE, (hard, hard))
        self.assertRegex(self.listing(), r"\n1\s+%d\s+John Smith" % door.proc.pid)
        self.assertIsNone(door.proc.poll())
        door.kill()

    def test_a_connect_loop_costs_the_door_almost_nothing(self):
        door = Door(self, STAYS)
        path = door.socket_path()
        door.wait_asleep_at_menu()
        before, started = cpu_seconds(door.proc.pid), time.monotonic()
        connections = 0
        while time.monotonic() - started < 3:
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.connect(path)
                connections += 1
            except OSError:
                pass  # the queue is full: the door takes them at its own pace
            s.close()
        used, waited = cpu_seconds(door.proc.pid) - before, time.monotonic() - started
        self.assertGreater(connections, 16)
        self.assertLess(used, 0.1 * waited, "%d connections cost the door %.2f s of CPU" % (connections, used))
        # The sysop still gets in once the loop is over.
        console = Console(self, "1")
        console.wait_for_text("Choice:")
        console.type(DETACH)
        self.assertEqual(console.end()[0], 0)
        door.kill()

    def test_six_silent_consoles_free_the_slots_after_a_minute_at_an_idle_menu(self):
        door = Door(self, STAYS)
        path = door.socket_path()
        door.wait_asleep_at_menu()

        def knock():
            """What the door says first to a new connection (its type byte)."""
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                s.settimeout(WAIT_S)
                s.connect(path)
                return s.recv(1)

        silent = []
        for _ in range(6):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(path)
            silent.append(s)
        started = time.monotonic()
        self.assertEqual(knock(), b"E", "six hold every slot")
        # The door shows nothing new at its menu; within a little over the
        # minute it has let them go by itself (the turn of the minute alone
        # could leave them up to two).
        while knock() != b"I":
            self.assertLess(time.monotonic() - started, 60 + 20, "the silent consoles kept their slots")
            time.sleep(1)
        self.assertGreater(time.monotonic() - started, 55, "let go before their minute")
        for s in silent:
            self.assertEqual(s.recv(65536, socket.MSG_PEEK)[:1], b"I")
            s.close()
        door.kill()

    def test_a_console_group_the_doors_user_is_not_in_is_a_warning_and_the_console_stays_its_own(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the door as another user")
        os.chmod(self.board, 0o777)
        for name in os.listdir(self.board):
            os.chmod(os.path.join(self.board, name), 0o666)
        screen, errors = os.path.join(self.board, "screen.out"), os.path.join(self.board, "stderr.out")
        door = Door(self, STAYS, stdout=screen, stderr=errors, extra_env={"ZEMBO_CONSOLE_GROUP": "games"},
                    preexec_fn=as_user(65534, 65534))
        door.socket_path()
        warning = ("Console group games not used: the door's user (uid 65534) is not in it, so only that user "
                   "and root can attach. Add the user to the group (usermod -a -G games USER) or unset "
                   "ZEMBO_CONSOLE_GROUP.")
        deadline = time.monotonic() + WAIT_S
        while warning not in open(screen, errors="replace").read() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn("zembo: " + warning + "\n", open(errors).read())
        self.assertIn(warning, open(screen, errors="replace").read())
        self.assertIn(warning, door.log_text())
        st = os.stat(self.dir)
        self.assertEqual((st.st_mode & 0o777, st.st_uid), (0o700, 65534))
        # The door's own user watches it.
        own = Console(self, "1", preexec_fn=as_user(65534, 65534))
        own.wait_for_text("Choice:")
        own.type(DETACH)
        self.assertEqual(own.end()[0], 0)
        door.kill()

    def test_a_sysop_in_the_console_group_watches_another_users_door(self):
        if os.geteuid() != 0:
            self.skipTest("needs root to run the door and the console as other users")
        games = 60
        os.chmod(self.board, 0o777)
        for name in os.listdir(self.board):
            os.chmod(os.path.join(self.board, name), 0o666)
        named = {"ZEMBO_CONSOLE_GROUP": "games"}
        door = Door(self, STAYS, extra_env=named, preexec_fn=as_user(65534, 65534, [games]))
        door.socket_path()
        st = os.stat(self.dir)
        self.assertEqual((st.st_mode & 0o777, st.st_uid, st.st_gid), (0o770, 65534, games))
        sysop = as_user(65533, games, [games])
        # Naming the door's directory and its group, the sysop trusts the
        # door's user; without the group, the directory is another user's.
        refused = self.run_console("1", preexec_fn=sysop)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("%s: it belongs to uid 65534; not trusted." % self.dir, refused.stderr)
        self.assertRegex(self.run_console(env=named, preexec_fn=sysop).stdout,
                         r"\n1\s+%d\s+John Smith" % door.proc.pid)
        console = Console(self, "1", env=named, preexec_fn=sysop)
        console.wait_for_text("Choice:")
        console.type(DETACH)
        self.assertEqual(console.end()[0], 0)
        door.kill()

    def test_listing_with_no_door(self):
        os.mkdir(self.dir, 0o700)
        self.assertIn("No door is running", self.listing())


if __name__ == "__main__":
    ZEMBO, MODEMSIM, BOARD, CONSOLE, PRELOAD, TERMINAL_FAULTS = (os.path.abspath(a) for a in sys.argv[1:7])
    unittest.main(argv=[sys.argv[0]] + (["-k", sys.argv[7]] if len(sys.argv) > 7 else []), verbosity=2)
