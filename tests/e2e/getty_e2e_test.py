"""A board's own programs on the simulated modem line. A real getty answers
the BBS modem on the modem-line rig's pseudo-terminal (zembo-modemsim
--door-tty) and runs the board's node script in place of login(1); the
script starts the door on its standard input (ZEMBO_COM1=fd:0), as a Linux
BBS does. agetty (util-linux) and mgetty each run a whole call-back, and
init's part is played here: when the getty's session ends it is started
again, and the next call must reach the board the same way. A real terminal
program is the caller too: minicom on zembo-modemsim --caller-tty, driven
by its own script language (runscript).

Each getty runs in a mount namespace of its own, where the test's own
directories stand in for /run/lock (the UUCP locks of mgetty and of the
door), /etc/mgetty (mgetty's configuration and login.config, whose paths
are compiled into it) and /var/log/mgetty, and files of its own for the
login records (/run/utmp, /var/log/wtmp): nothing of the machine's is used
or changed, and suites running beside this one are not seen. A getty must
run as root (it takes the line's ownership and controlling terminal), and
so must the namespace.

    getty_e2e_test.py ZEMBO MODEMSIM PRELOAD BOARD [TEST_NAME]
"""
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
import fcntl
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import testrun  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import modem_line_e2e_test as modem_line  # noqa: E402
from callback_e2e_test import FAST  # noqa: E402

ZEMBO = MODEMSIM = PRELOAD = BOARD = None
AGETTY = "/sbin/agetty"
MGETTY = "/usr/sbin/mgetty"
CALL_LIMIT_S = 150  # far above a call's length; only a hung getty or door reaches it

# The modem's profile a sysop stores once for agetty (its manual's own
# example): no echo and no result codes (agetty must not take them for the
# caller's Return), carrier on DCD, hang up on DTR, answer on the first ring.
# Q1 goes last, in a line of its own: the modem says OK to the rest first.
AGETTY_PROFILE = (b"AT&FE0&C1&D2S0=1\r", b"ATQ1&W\r")

# The caller at his terminal, call after call: he dials the board, gets
# past the getty, takes the call-back (D, Y, Y, ATA at the RING, his name),
# is hung up on when the board's session ends, and calls again once the
# getty is back, to put the phone down at the menu. `past_the_getty` is
# what the getty asks of him: a Return for agetty, a login name for mgetty.
CALLER_SCRIPT = r"""
pause 4000
type ATDT5550100\r
wait CONNECT
{past_the_getty}
wait Choice: 
type D
wait ? 
type Y
wait ? 
type Y
answer 800
wait NAME for verification: 
type John Smith\r
wait NO CARRIER
pause 5000
type ATDT5550100\r
wait CONNECT
{past_the_getty}
wait Choice: 
hangup
"""
PAST_AGETTY = "pause 300\ntype \\r"
PAST_MGETTY = "wait login: \ntype guest\\r"

MINICOM = "/usr/bin/minicom"
# minicom's settings for the caller's modem: no init or reset string of its
# own (the runscript dials), and no hardware flow control on a line without
# modem lines.
MINIRC = """pu minit
pu mreset
pu rtscts No
pu xonxoff No
"""
# The caller of CALLER_SCRIPT, in minicom's runscript: ^M is the Return a
# terminal sends; \c keeps send from adding one. Each expect gives up after
# a while and the script says how it ended in {result}.
CALLER_RUNSCRIPT = r"""
timeout 200
sleep 4
send ATDT5550100
expect {{
  "CONNECT"
  timeout 60 goto failed
}}
send ""
expect {{
  "Choice: "
  timeout 60 goto failed
}}
send "D\c"
expect {{
  "? "
  timeout 30 goto failed
}}
send "Y\c"
expect {{
  "? "
  timeout 30 goto failed
}}
send "Y\c"
expect {{
  "RING^M"
  timeout 60 goto failed
}}
send ATA
expect {{
  "NAME for verification: "
  timeout 60 goto failed
}}
send "John Smith"
expect {{
  "NO CARRIER"
  timeout 60 goto failed
}}
sleep 5
send ATDT5550100
expect {{
  "CONNECT"
  timeout 60 goto failed
}}
send ""
expect {{
  "Choice: "
  timeout 60 goto failed
}}
sleep 2
send "+++\c"
expect {{
  "OK"
  timeout 10 goto failed
}}
send ATH
expect {{
  "OK"
  timeout 10 goto failed
}}
! echo done > {result}
exit 0
failed:
! echo failed > {result}
exit 1
"""

# mgetty's own configuration, in place of /etc/mgetty's: data calls only,
# no FidoNet greeting, the board's welcome; every login name goes to the
# node script.
MGETTY_CONFIG = """debug 4
speed 38400
data-only y
fido-send-emsi n
issue-file {issue}
"""
MGETTY_LOGIN_CONFIG = "*\t-\t-\t{node} @\n"

# The board's node script, what a getty runs in place of login: the caller
# is on standard input, output and error, the line the session's terminal.
# A hang-up of the line (SIGHUP) ends the door, and the script carries on to
# its end, as a BBS does (the door gets SIGHUP as it comes, not ignored).
# Each call leaves what it saw in callN.* (the line's settings before and
# after the door, the locks, the door's status) and starts from the board's
# own DOOR.SYS.
NODE_SCRIPT = """#!/bin/sh
PATH=/usr/sbin:/usr/bin:/sbin:/bin
trap : HUP
board={board}
n=$(( $(cat "$board/calls" 2>/dev/null || echo 0) + 1 ))
echo $n > "$board/calls"
cd "$board" || exit 1
echo $$ > call$n.pid
stty -g > call$n.stty-before
(cd /var/lock && grep -H . LCK..* ) > call$n.locks-before 2>/dev/null
cp DOOR.SYS.board DOOR.SYS
rm -f ZEMBO.VAL
{env} ZEMBO_COM1=fd:0 "{zembo}" DOOR.SYS zembo.cfg
echo $? > call$n.status
stty -g > call$n.stty-after
(cd /var/lock && grep -H . LCK..* ) > call$n.locks-after 2>/dev/null
cp DOOR.SYS call$n.DOOR.SYS
[ -f ZEMBO.VAL ] && cp ZEMBO.VAL call$n.ZEMBO.VAL
exit 0
"""


def need_root():
    if os.geteuid() != 0:
        raise unittest.SkipTest("a getty and its mount namespace need root")


def need(program, package):
    if not os.access(program, os.X_OK):
        raise unittest.SkipTest("%s is missing (Debian package %s)" % (program, package))


class GettyBoard:
    """A board answered by a getty on the rig's line: its directories, its
    node script, and the getty started as init starts it."""

    def __init__(self, test, rig):
        self.test, self.rig = test, rig
        self.dir = test.board
        self.locks = self.path("locks")
        self.etc_mgetty = self.path("etc-mgetty")
        self.mgetty_logs = self.path("mgetty-logs")
        for d in (self.locks, self.etc_mgetty, self.mgetty_logs, self.path("consoles")):
            os.mkdir(d)
        subprocess.run([BOARD, self.dir, "DOOR.SYS", "zembo.cfg"], check=True, stdout=subprocess.DEVNULL)
        shutil.copy(self.path("DOOR.SYS"), self.path("DOOR.SYS.board"))
        with open(self.path("issue"), "w") as f:
            f.write("Welcome to the test board.\n")
        env = dict(rig.env(), TERM="ansi", ZEMBO_LOG=self.path("zembo.log"),
                   ZEMBO_CONSOLE_DIR=self.path("consoles"))
        self.node = self.path("node.sh")
        with open(self.node, "w") as f:
            f.write(NODE_SCRIPT.format(board=self.dir, zembo=ZEMBO,
                                       env=" ".join("%s='%s'" % kv for kv in sorted(env.items()))))
        os.chmod(self.node, 0o755)
        self.tty = os.path.relpath(os.path.realpath(rig.tty), "/dev")  # "pts/N", as a getty names it
        self.getty = None
        self.getty_log = open(self.path("getty.err"), "w")
        test.addCleanup(self.stop)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def read(self, name):
        try:
            with open(self.path(name), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def start(self, argv):
        """Starts the getty as init does: a session of its own, nothing
        open but a log, in its mount namespace."""
        binds = [(self.locks, "/run/lock"), (self.etc_mgetty, "/etc/mgetty"),
                 (self.mgetty_logs, "/var/log/mgetty")]
        binds = [(src, dst) for src, dst in binds if os.path.isdir(dst)]
        for record in ("/run/utmp", "/var/log/wtmp"):  # the logins a getty writes down
            if os.path.isfile(record):
                own = self.path(os.path.basename(record))
                open(own, "ab").close()
                binds.append((own, record))
        mounts = " && ".join('mount --bind "%s" "%s"' % b for b in binds)
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", **self.rig.env()}
        self.getty = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "--",
                                       "sh", "-c", mounts + ' && exec "$@"', "init"] + argv,
                                      env=env, stdin=subprocess.DEVNULL, stdout=self.getty_log,
                                      stderr=self.getty_log, start_new_session=True)

    def wait_for_the_session(self):
        """Waits until the getty's session has ended: the getty, then the
        node script it became, has exited."""
        try:
            return self.getty.wait(timeout=CALL_LIMIT_S)
        except subprocess.TimeoutExpired:
            self.stop()
            self.test.fail("the getty's session did not end within %d s; getty: %s\nmodem: %s"
                           % (CALL_LIMIT_S, self.log_text(), self.rig_trace()))

    def stop(self):
        if self.getty and self.getty.poll() is None:
            os.killpg(self.getty.pid, signal.SIGTERM)
            try:
                self.getty.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.getty.pid, signal.SIGKILL)
                self.getty.wait()
        self.getty_log.close()

    def log_text(self):
        text = (self.read("getty.err") or b"").decode(errors="replace")
        for name in sorted(os.listdir(self.mgetty_logs)):
            with open(os.path.join(self.mgetty_logs, name), errors="replace") as f:
                text += "\n" + name + ":\n" + f.read()[-3000:]
        return text

    def rig_trace(self):
        with open(self.rig.trace_file) as f:
            return f.read()[-3000:]

    def call(self, n, what):
        return self.read("call%d.%s" % (n, what))


def store_modem_profile(tty, settings, quiet):
    """What a sysop does once with a terminal program: types the modem's
    settings, then those that silence it and AT&W; returns what the modem
    said to the first."""
    fd = os.open(tty, os.O_RDWR | os.O_NOCTTY)
    try:
        os.write(fd, settings)
        said = b""
        deadline = time.monotonic() + 10
        while b"OK\r\n" not in said and time.monotonic() < deadline:
            if select.select([fd], [], [], 0.5)[0]:
                said += os.read(fd, 256)
        os.write(fd, quiet)
        return said
    finally:
        os.close(fd)


class Minicom:
    """minicom on a terminal of its own (a pseudo-terminal whose output a
    thread reads and keeps, so minicom never waits on its screen), with the
    runscript as its start-up script."""

    def __init__(self, test, home, device, script, capture):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "TERM": "vt100", "LANG": "C"}
        self.proc = subprocess.Popen([MINICOM, "-o", "-c", "off", "-D", device, "-b", "38400", "-S", script,
                                      "-C", capture], env=env, cwd=home, stdin=slave, stdout=slave,
                                     stderr=slave, start_new_session=True)
        os.close(slave)
        self.master, self.seen = master, bytearray()
        self.reader = threading.Thread(target=self.read_screen, daemon=True)
        self.reader.start()
        test.addCleanup(self.close)

    def read_screen(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.seen += chunk

    def wait_for(self, path, limit=CALL_LIMIT_S):
        """True once path exists; False when it has not come within limit s."""
        deadline = time.monotonic() + limit
        while not os.path.exists(path) and time.monotonic() < deadline and self.proc.poll() is None:
            time.sleep(0.2)
        return os.path.exists(path)

    def screen(self):
        return bytes(self.seen[-3000:])

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.reader.join(timeout=10)
        os.close(self.master)


def cflag(stty_g):
    """The c_cflag of a line's settings as `stty -g` prints them."""
    return int(stty_g.split(b":")[2], 16)


class GettyEndToEnd(unittest.TestCase):
    def setUp(self):
        need_root()
        if not shutil.which("unshare") or not shutil.which("mount"):
            self.skipTest("unshare and mount (util-linux, mount) are missing")
        self.board = tempfile.mkdtemp(prefix="zembo-getty-")
        self.addCleanup(shutil.rmtree, self.board, True)

    def run_board(self, getty_argv, caller_options, prepare=None):
        """A rig with the caller given, the getty on its line, and two
        sessions of it: the call-back, then the caller's second call."""
        rig = modem_line.Rig(self, ["--start-idle"] + caller_options + FAST)
        board = GettyBoard(self, rig)
        if prepare:
            prepare(board)
        argv = [a.format(tty=board.tty, node=board.node, issue=board.path("issue")) for a in getty_argv]
        for session in (1, 2):
            board.start(argv)
            board.wait_for_the_session()
            self.assertIsNotNone(board.call(session, "status"),
                                 "call %d never reached the node script; getty: %s\nmodem: %s"
                                 % (session, board.log_text(), board.rig_trace()))
        return rig, board

    def assert_call_back_verified(self, board):
        status = board.call(1, "status")
        self.assertEqual(status, b"0\n", (board.read("zembo.log"), board.rig_trace()))
        self.assertEqual(board.call(1, "DOOR.SYS").decode("cp437").split("\r\n")[14], "20")
        self.assertEqual(board.call(1, "ZEMBO.VAL"), b"John Smith, 416-736-1234\r\n")

    def assert_line_as_the_getty_left_it(self, board):
        """The door put back every setting of the line the getty handed it,
        HUPCL first of all; the respawned getty set it up as the first did;
        the second call reached the door's menu and ended there."""
        before, after = board.call(1, "stty-before").strip(), board.call(1, "stty-after").strip()
        self.assertTrue(cflag(before) & termios.HUPCL, "the getty leaves HUPCL set: %s" % before)
        self.assertEqual(after, before, "the line's settings after the door")
        self.assertEqual(board.call(2, "stty-before").strip(), before, "the respawned getty's line")
        self.assertEqual(board.call(2, "status"), b"233\n", "the second call, the phone put down at the menu")

    def assert_hung_up_at_the_end_of_the_session(self, rig):
        events = [what for _, what in rig.events()]
        self.assertIn("rig: the line's session ended with HUPCL: the line is hung up", events)

    def test_agetty_answers_and_runs_the_board(self):
        """agetty, as in its manual's modem example: the modem answers by
        its stored profile, agetty waits for the caller's Return and runs
        the node script (-n -l). agetty takes no UUCP lock: the door takes
        its own and leaves none."""
        need(AGETTY, "util-linux")
        script = os.path.join(self.board, "caller.script")
        with open(script, "w") as f:
            f.write(CALLER_SCRIPT.format(past_the_getty=PAST_AGETTY))

        def stored_profile(board):
            self.assertIn(b"OK", store_modem_profile(board.rig.tty, *AGETTY_PROFILE))

        rig, board = self.run_board([AGETTY, "-w", "-n", "-l", "{node}", "-f", "{issue}", "-I", "ATZ\\015",
                                     "38400", "{tty}", "vt100"], ["--script", script], prepare=stored_profile)
        self.assert_call_back_verified(board)
        self.assert_line_as_the_getty_left_it(board)
        self.assert_hung_up_at_the_end_of_the_session(rig)
        for n in (1, 2):
            self.assertEqual(board.call(n, "locks-before"), b"", "agetty takes no lock")
        self.assertEqual(board.call(1, "locks-after"), b"", "the door's own lock left behind")
        self.assertEqual(os.listdir(board.locks), [])
        self.assertIn("Welcome to the test board.", rig.screen())

    def test_mgetty_answers_and_runs_the_board(self):
        """mgetty, with a login.config line that sends every caller to the
        node script: it resets the modem (DTR, ATQ0V1H0), answers the RING
        with ATA, asks the caller's name and runs the script, holding the
        line's UUCP lock, which the door takes as lent and leaves."""
        need(MGETTY, "mgetty")
        script = os.path.join(self.board, "caller.script")
        with open(script, "w") as f:
            f.write(CALLER_SCRIPT.format(past_the_getty=PAST_MGETTY))

        def configured(board):
            with open(board.path("etc-mgetty", "mgetty.config"), "w") as f:
                f.write(MGETTY_CONFIG.format(issue=board.path("issue")))
            login_config = board.path("etc-mgetty", "login.config")
            with open(login_config, "w") as f:
                f.write(MGETTY_LOGIN_CONFIG.format(node=board.node))
            os.chmod(login_config, 0o600)  # mgetty takes none that others may read

        rig, board = self.run_board([MGETTY, "{tty}"], ["--script", script], prepare=configured)
        self.assert_call_back_verified(board)
        self.assert_line_as_the_getty_left_it(board)
        self.assert_hung_up_at_the_end_of_the_session(rig)
        lock = "LCK.." + board.tty.replace("/", "_")
        for n in (1, 2):
            pid = int(board.call(n, "pid"))
            self.assertEqual(board.call(n, "locks-before"), b"%s:%10d\n" % (lock.encode(), pid),
                             "call %d: mgetty's lock, of the session it became" % n)
        self.assertEqual(board.call(1, "locks-after"), board.call(1, "locks-before"), "the lock after the door")
        self.assertIn("Welcome to the test board.", rig.screen())

    def test_minicom_calls_the_board(self):
        """minicom is the caller, on the caller's own modem (--caller-tty),
        its runscript typing what the scripted caller types; agetty answers,
        as above. He leaves his second call with +++ and ATH."""
        need(AGETTY, "util-linux")
        need(MINICOM, "minicom")
        home = os.path.join(self.board, "minicom-home")  # minicom's own .minirc.dfl, not the user's
        os.mkdir(home)
        with open(os.path.join(home, ".minirc.dfl"), "w") as f:
            f.write(MINIRC)
        script, result, capture = (os.path.join(self.board, n) for n in ("caller.runscript", "caller.result",
                                                                          "caller.capture"))
        with open(script, "w") as f:
            f.write(CALLER_RUNSCRIPT.format(result=result))
        minicom = []

        def caller_at_minicom(board):
            self.assertIn(b"OK", store_modem_profile(board.rig.tty, *AGETTY_PROFILE))
            minicom.append(Minicom(self, home, board.rig.caller_tty, script, capture))

        rig, board = self.run_board([AGETTY, "-w", "-n", "-l", "{node}", "-f", "{issue}", "-I", "ATZ\\015",
                                     "38400", "{tty}", "vt100"], ["--caller-tty"], prepare=caller_at_minicom)
        self.assertTrue(minicom[0].wait_for(result), "runscript did not come to its end")
        with open(result) as f:
            self.assertEqual(f.read().strip(), "done", minicom[0].screen())
        self.assert_call_back_verified(board)
        self.assert_line_as_the_getty_left_it(board)
        self.assert_hung_up_at_the_end_of_the_session(rig)
        # What minicom showed him, in order (its capture file has its own line ends).
        with open(capture, "rb") as f:
            seen = f.read()
        at = 0
        for text in (b"ATDT5550100", b"CONNECT", b"Welcome to the test board.", b"Choice: D", b"Click!",
                     b"NO CARRIER", b"RING", b"ATA", b"CONNECT 14400", b"NAME for verification: ",
                     b"Great, you got it!", b"NO CARRIER", b"ATDT5550100", b"CONNECT", b"Choice: ", b"OK", b"ATH", b"OK"):
            found = seen.find(text, at)
            self.assertGreaterEqual(found, 0, "minicom never showed %r after %r" % (text, seen[max(0, at - 200):at]))
            at = found + len(text)


if __name__ == "__main__":
    ZEMBO, MODEMSIM, PRELOAD, BOARD = (os.path.abspath(a) for a in sys.argv[1:5])
    modem_line.ZEMBO, modem_line.MODEMSIM, modem_line.PRELOAD, modem_line.BOARD = ZEMBO, MODEMSIM, PRELOAD, BOARD
    testrun.main([sys.argv[0]] + (["-k", sys.argv[5]] if len(sys.argv) > 5 else []))
