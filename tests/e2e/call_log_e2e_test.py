"""The record of every call, end to end: the real door on a pseudo-terminal as
the sysop's console, zembo-modemsim as its modem line, ZEMBO_LOG naming a
file. Every way a run ends gives exactly one line with its outcome, status
and fields. Each row of the table is a test of its own, so the rows run side
by side; under ctest they run on the fast clock of tests/rig/ (the records'
fields hang on the dialogue's order, not its seconds), where the longest (both
dialling passes waited out) takes about twenty seconds.

    call_log_e2e_test.py ZEMBO MODEMSIM BOARD SYSTEM_LOG_PRELOAD [TEST_NAME]

BOARD is zembo-board, which writes the board's drop files and configuration.
SYSTEM_LOG_PRELOAD is the rig's preload library that sends the door's
/dev/log to a socket the test serves (tests/rig/system_log_preload.cpp), so
the tests read back what the door gives the system log.
"""
import concurrent.futures
import fcntl
import os
import pty
import random
import re
import resource
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import threading
import unittest

from callback_e2e_test import FAST, console_until_end, with_test_clock

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import testrun  # noqa: E402

ZEMBO = MODEMSIM = BOARD = SYSTEM_LOG_PRELOAD = None
NOBODY = 65534
STAMP = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d ")
FIELD = re.compile(r' ([a-z_]+)=("[^"]*"|[^ ]*)')


def make_board(board, caller, files):
    """The board's files (DOOR.SYS, zembo.cfg, ...) for John Smith on COM1 at
    2400 bps, node 1; caller overrides his fields (baud_rate="0")."""
    subprocess.run([BOARD, board] + ["%s=%s" % kv for kv in caller.items()] + files, check=True,
                   stdout=subprocess.DEVNULL)


LOCAL = {"baud_rate": "0"}
# Another node's hold on the log: its lock on the whole file, "locked" said
# once it has it, let go after argv[2] seconds.
LOCK_HOLDER = """import fcntl, sys, time
log = open(sys.argv[1], "a")
fcntl.lockf(log, fcntl.LOCK_EX)
print("locked", flush=True)
time.sleep(float(sys.argv[2]))
"""


def fields_of(record):
    """The sentence and the fields of one record (time stamp taken off)."""
    first = record.find(" node=")
    fields = {"": record[:first]}
    for key, value in FIELD.findall(record[first:]):
        fields[key] = value[1:-1] if value.startswith('"') else value
    return fields


class Case:
    def __init__(self, what, status, outcome, fields=None, sim=None, drop="DOOR.SYS", caller=None,
                 config=True, actions=(), env=None, script=None, write_drop=True, hidden=None, preexec=None,
                 prepare=None):
        self.what, self.status, self.outcome = what, status, outcome
        self.fields = fields or {}
        self.sim = (sim if sim is not None else ["--menu-keys", "DYY"]) + FAST
        self.drop, self.caller, self.config = drop, caller or {}, config
        self.actions, self.env, self.script = list(actions), env or {}, script
        self.write_drop = write_drop
        self.hidden = hidden  # a text that must reach neither the log nor the console
        self.preexec = preexec  # run in the door's process before it starts (a limit)
        # prepare(case, test): what the case needs made just before its run
        # (and taken away by the test's clean-up).
        self.prepare = prepare

    def test_name(self):
        return "test_one_record_for_" + re.sub(r"[^a-z0-9]+", "_", self.what.lower()).strip("_")


class Result:
    def __init__(self, board, status, console, log, log_mode, terminal=None):
        self.board, self.status, self.console, self.log, self.log_mode = board, status, console, log, log_mode
        self.terminal = terminal  # the sysop's terminal settings once the door had ended


def run_door(test, case, board, extra_env=None):
    """Runs the door for case in the board directory; its Result."""
    files = ["zembo.cfg"] if case.config else []
    if case.write_drop and case.drop.endswith("DOOR.SYS"):
        files.append(case.drop)
    elif case.write_drop:
        with open(os.path.join(board, case.drop), "wb") as f:
            f.write(b"John Smith\r\n")
    make_board(board, case.caller, files)
    sim_args = list(case.sim)
    if case.script:
        script = os.path.join(board, "caller.script")
        with open(script, "w") as f:
            f.write("\n".join(case.script) + "\n")
        sim_args += ["--script", script]
    sim = subprocess.Popen([MODEMSIM, "--door-port", "0"] + sim_args, stdout=subprocess.PIPE, text=True,
                           env=with_test_clock(os.environ))
    try:
        port = int(sim.stdout.readline().split()[1])
        log = os.path.join(board, "zembo.log")
        env = dict(os.environ, ZEMBO_COM1="rfc2217://127.0.0.1:%d" % port, TERM="xterm", ZEMBO_LOG=log)
        env.update(case.env)
        env.update(extra_env or {})
        for key in [k for k, v in env.items() if v is None]:
            del env[key]
        env = with_test_clock(env)
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        door = subprocess.Popen([ZEMBO, case.drop, "zembo.cfg"], cwd=board, env=env,
                                stdin=slave, stdout=slave, stderr=slave, start_new_session=True,
                                preexec_fn=case.preexec)
        os.close(slave)
        actions = list(case.actions)

        def act(console):
            # The sysop's keys and the signals, once the console shows their moment.
            while actions and actions[0][0] in console:
                _, action = actions.pop(0)
                if isinstance(action, bytes):
                    os.write(master, action)
                elif callable(action):
                    action(door)
                else:
                    os.kill(door.pid, action)

        settings = os.dup(master)  # keeps the terminal's settings readable once the door is gone
        try:
            console = console_until_end(test, door, master, act)
            terminal = termios.tcgetattr(settings)
        finally:
            os.close(settings)
        mode = stat.S_IMODE(os.stat(log).st_mode) if os.path.exists(log) else None
        text = ""
        if os.path.exists(log):
            with open(log, "rb") as f:
                text = f.read().decode("ascii")
        return Result(board, door.returncode, console, text, mode, terminal)
    finally:
        sim.kill()
        sim.wait()
        sim.stdout.close()


class SystemLog:
    """A datagram socket in board that the test serves as the system log:
    env() sends the door's /dev/log there, through the rig's preload."""

    def __init__(self, test, board):
        self.path = os.path.join(board, "log.socket")
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        test.addCleanup(self.socket.close)
        self.socket.bind(self.path)

    def env(self):
        asan = os.environ.get("ASAN_OPTIONS", "")
        return {"LD_PRELOAD": SYSTEM_LOG_PRELOAD, "ZEMBO_RIG_SYSTEM_LOG": self.path,
                # The sanitizer runtime need not come first: the preload library is the rig's.
                "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}

    def take(self, timeout=0.0):
        """The next datagram as it came, or None when none came within timeout."""
        self.socket.settimeout(timeout)
        try:
            return self.socket.recv(65536).decode("ascii")
        except (socket.timeout, BlockingIOError):
            return None

    def records(self):
        """Every record sent so far (the door has ended), without the
        syslog(3) head."""
        taken = []
        while True:
            datagram = self.take()
            if datagram is None:
                return taken
            taken.append(re.sub(r"^<\d+>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d zembo\[\d+\]: ", "", datagram))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def hold_the_port(case, test):
    """A device whose UUCP lock another running process holds: not the
    door's parent, which may lend the door its lock."""
    master, slave = pty.openpty()
    device = os.ttyname(slave)
    locks = tempfile.mkdtemp(prefix="zembo-locks-")
    holder = subprocess.Popen(["sleep", "600"])
    test.addCleanup(release_held_port, master, slave, locks, holder)
    with open(os.path.join(locks, "LCK.." + device[len("/dev/"):].replace("/", "_")), "w") as f:
        f.write("%10d\n" % holder.pid)
    case.fields = {"cause": "%s: Device or resource busy (locked by pid %d)" % (device, holder.pid), "line": device}
    case.env = {"ZEMBO_COM1": device, "ZEMBO_LOCK_DIR": locks}


def release_held_port(master, slave, locks, holder):
    os.close(master)
    os.close(slave)
    shutil.rmtree(locks, True)
    holder.kill()
    holder.wait()


def table():
    name_prompt = "Please enter your NAME for verification: "
    return [
        Case("verified", 0, "verified",
             {"caller": "John Smith", "kind": "DOOR.SYS", "data": "(416) 736-1234->416-736-1234",
              "voice": "(416) 555-1234->Illegal", "choice": "D", "dialled": "ATDT736-1234",
              "typed": "John Smith", "level": "5->20"}),
        Case("three wrong names", 0, "wrong-name",
             {"typed": "Jim Smith,Joe Smith,Jack Smith", "level": "5->10"}, sim=[],
             script=["wait Choice: ", "type D", "wait ? ", "type Y", "wait ? ", "type Y", "answer 800"]
             + sum((["wait " + name_prompt, "type %s\\r" % n] for n in ("Jim Smith", "Joe Smith", "Jack Smith")),
                   [])),
        Case("no connect", 0, "no-connect", {"dialled": "ATDT736-1234", "level": "5->10"},
             sim=["--menu-keys", "DYY", "--no-answer"]),
        Case("modem held", 0, "modem-held", {"level": "5->5"},
             sim=["--menu-keys", "DYY", "--ignore-dtr", "--no-escape"]),
        Case("carrier lost at the menu", 233, "carrier-lost", {"at": "menu"},
             sim=["--drop-on", "Choice: ", "--menu-keys", ""]),
        Case("carrier lost at the name prompt", 233, "carrier-lost", {"at": "name", "level": "5->10"},
             sim=["--drop-on", name_prompt, "--menu-keys", "DYY"]),
        Case("quit", 0, "quit", {"choice": "Q"}, sim=["--menu-keys", "Q"]),
        Case("refused", 0, "refused", {"choice": "D"}, sim=[],
             script=["wait Choice: ", "type D", "wait ? ", "type Y", "wait ? ", "type N",
                     "wait Press any key to continue", "type  "]),
        Case("time-out", 241, "time-out", {"at": "menu"}, sim=["--menu-keys", ""],
             caller={"time_left": "1"}, env={"ZEMBO_TEST_CLOCK_WALL": "1"}),
        Case("sysop hang-up", 242, "sysop-hangup", {"at": "menu"}, sim=["--menu-keys", ""],
             actions=[(b"Choice: ", b"\x1bh")]),
        Case("local session", 0, "local", {"level": "5->10"}, caller=LOCAL,
             actions=[(b"Choice: ", b"DYY")]),
        Case("missing drop file", 237, "start-failed", {"cause": "DOOR.SYS: No such file or directory"},
             write_drop=False),
        Case("unknown kind", 238, "start-failed",
             {"cause": "CALLER.TXT: not a kind of drop file the door knows"}, drop="CALLER.TXT"),
        Case("a port held by another process", 234, "start-failed", prepare=hold_the_port),
        Case("a port setting with a password", 234, "start-failed",
             {"line": "rfc2217://127.0.0.1:9", "cause": "rfc2217://127.0.0.1:9: cannot be opened"},
             env={"ZEMBO_COM1": "rfc2217://sysop:pass/secret@127.0.0.1:9"}, hidden="secret"),
        Case("missing configuration", 0, "start-failed",
             {"cause": "zembo.cfg: No such file or directory", "kind": "DOOR.SYS"}, config=False),
        Case("SIGTERM at the menu", -signal.SIGTERM, "stopped", {"signal": "SIGTERM", "at": "menu"},
             sim=["--menu-keys", ""], actions=[(b"Choice: ", signal.SIGTERM)]),
        Case("SIGHUP from elsewhere at the menu", -signal.SIGHUP, "stopped", {"signal": "SIGHUP", "at": "menu"},
             sim=["--menu-keys", ""], actions=[(b"Choice: ", signal.SIGHUP)]),
    ]


class CallLogEndToEnd(unittest.TestCase):
    def board(self):
        path = tempfile.mkdtemp(prefix="zembo-log-e2e-")
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def one_record(self, case):
        """Runs the door for one row of the table: it ends with the row's
        status and leaves exactly one record, with the row's outcome and
        fields."""
        board = self.board()
        if case.prepare:
            case.prepare(case, self)
        run = run_door(self, case, board)
        self.assertEqual(run.status, case.status)
        lines = run.log.splitlines()
        self.assertEqual(len(lines), 1, run.log)
        self.assertRegex(lines[0], STAMP)
        self.assertEqual(run.log_mode, 0o640 & ~current_umask())
        f = fields_of(STAMP.sub("", lines[0]))
        self.assertEqual(f["outcome"], case.outcome, lines[0])
        self.assertEqual(f["status"], str(case.status if case.status >= 0 else 128 - case.status))
        self.assertTrue(f["pid"].isdigit())
        self.assertTrue(f["seconds"].isdigit())
        self.assertEqual(f["drop"], case.drop)
        if case.caller != LOCAL and case.status not in (237, 238):
            self.assertEqual(f["node"], "1")
            self.assertIn("line", f)
            self.assertNotIn("@", f["line"])
        for key, value in case.fields.items():
            self.assertEqual(f.get(key), value, key)
        if case.hidden:
            self.assertNotIn(case.hidden, run.log)
            self.assertNotIn(case.hidden.encode(), run.console)
        if case.outcome == "start-failed" and case.status != 0:
            self.assertIn(("zembo: " + f["cause"]).encode(), run.console)

    def test_a_request_to_stop_waits_for_a_log_another_node_holds(self):
        """SIGTERM at the menu while another process holds the call log's
        lock, as every node does when a shutdown stops them all at once: the
        door waits for it within the bound of its ending. A holder that lets
        go after 1.5 s gets the record in; one that holds for 15 s (longer
        than the bound, shorter than the open's whole retry schedule) outlives
        the door, which still dies of the signal."""
        for hold_s, recorded in ((1.5, True), (15, False)):
            with self.subTest(held_for=hold_s):
                board = self.board()
                log = os.path.join(board, "zembo.log")
                os.close(os.open(log, os.O_CREAT | os.O_WRONLY, 0o640))
                holders = []

                def lock_then_stop(door):
                    holder = subprocess.Popen([sys.executable, "-c", LOCK_HOLDER, log, str(hold_s)],
                                              stdout=subprocess.PIPE, text=True)
                    holders.append(holder)
                    self.assertEqual(holder.stdout.readline(), "locked\n")
                    os.kill(door.pid, signal.SIGTERM)

                case = Case("SIGTERM with the log held", -signal.SIGTERM, "stopped", sim=["--menu-keys", ""],
                            actions=[(b"Choice: ", lock_then_stop)])
                run = run_door(self, case, board)
                self.assertEqual(len(holders), 1, "the menu never came")
                outlived = holders[0].poll() is None
                holders[0].kill()
                holders[0].wait()
                holders[0].stdout.close()
                self.assertEqual(run.status, -signal.SIGTERM)
                lines = run.log.splitlines()
                if recorded:
                    self.assertEqual(len(lines), 1, run.log)
                    f = fields_of(STAMP.sub("", lines[0]))
                    self.assertEqual((f["outcome"], f["signal"], f["at"], f["status"]),
                                     ("stopped", "SIGTERM", "menu", "143"))
                else:
                    self.assertTrue(outlived, "the door waited past its bound for the log")
                    self.assertEqual(lines, [])

    def test_whole_call_backs_stopped_at_seeded_moments(self):
        """SIGTERM, SIGINT, SIGQUIT, SIGTERM twice and SIGHUP at seeded
        moments of a whole verified call-back, side by side: each door dies
        of its signal with the terminal put back and one record, or ended
        on its own first; the drop file is whole, ZEMBO.VAL has the line
        exactly when the drop file has the validated level, and no temporary
        file is left."""
        stops = [(signal.SIGTERM, 1), (signal.SIGINT, 1), (signal.SIGQUIT, 1), (signal.SIGTERM, 2),
                 (signal.SIGHUP, 1)] * 2
        moments = random.Random(1224).sample(range(1000, 40000, 250), len(stops))
        sent = [None] * len(stops)
        cases = []
        for i, ((sig, times), moment) in enumerate(zip(stops, moments)):
            def stop_later(door, i=i, sig=sig, times=times, moment=moment):
                def send():
                    if door.poll() is None:
                        for _ in range(times):
                            door.send_signal(sig)
                        sent[i] = sig
                timer = threading.Timer(moment / 1000, send)
                timer.start()
                self.addCleanup(timer.cancel)
            cases.append(Case("%s x%d at %d ms" % (sig.name, times, moment), None, None,
                              actions=[(b"", stop_later)]))
        boards = [self.board() for _ in cases]
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
            results = list(pool.map(lambda c, b: run_door(self, c, b), cases, boards))
        for i, (case, run) in enumerate(zip(cases, results)):
            with self.subTest(case.what):
                expected = -sent[i] if sent[i] else 0
                self.assertEqual(run.status, expected)
                lflag = run.terminal[3]
                self.assertTrue(lflag & termios.ICANON and lflag & termios.ECHO, "terminal left raw")
                lines = run.log.splitlines()
                self.assertEqual(len(lines), 1, run.log)
                f = fields_of(STAMP.sub("", lines[0]))
                self.assertEqual(f["status"], str(128 + sent[i] if sent[i] else 0))
                with open(os.path.join(run.board, "DOOR.SYS"), "rb") as door_sys:
                    drop = door_sys.read().split(b"\r\n")
                self.assertEqual(len(drop), 53, "the drop file is not whole")
                self.assertIn(drop[14], (b"5", b"10", b"20"))
                validation = os.path.join(run.board, "ZEMBO.VAL")
                logged = open(validation, "rb").read() if os.path.exists(validation) else b""
                self.assertEqual(logged, b"John Smith, 416-736-1234\r\n" if drop[14] == b"20" else b"")
                self.assertEqual([n for n in os.listdir(run.board) if n.startswith(".zembo-")], [])

    def test_the_system_log_gets_the_record_from_its_socket(self):
        board = self.board()
        served = SystemLog(self, board)
        case = Case("missing drop file", 237, "start-failed", drop="NOSUCH.SYS", write_drop=False)
        run = run_door(self, case, board, dict(served.env(), ZEMBO_LOG=None))
        self.assertEqual(run.status, 237)
        self.assertEqual(run.log, "")
        datagram = served.take(10)
        self.assertIsNotNone(datagram, "no record came to the system log")
        # As syslog(3) sends it: facility user, priority warning, ident zembo and the pid.
        m = re.match(r"^<12>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d zembo\[(\d+)\]: (.*)$", datagram)
        self.assertIsNotNone(m, datagram)
        f = fields_of(m.group(2))
        self.assertEqual(f["pid"], m.group(1))
        self.assertEqual(f["outcome"], "start-failed")
        self.assertEqual(f["cause"], "NOSUCH.SYS: No such file or directory")

        run = run_door(self, case, board, dict(served.env(), ZEMBO_LOG="none"))
        self.assertEqual(run.status, 237)
        self.assertIsNone(served.take(0.5))

    def test_the_door_reads_no_setting_of_the_tests(self):
        # Where the system log is, is the machine's: no test hook in the product.
        self.assertNotIn(b"ZEMBO_TEST_", read_bytes(ZEMBO))

    def test_a_start_failure_goes_to_standard_error_unless_closed_or_the_line(self):
        board = self.board()
        log = os.path.join(board, "zembo.log")
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        line = os.ttyname(slave)

        def run(stderr, env=None, close_stderr=False):
            door = subprocess.Popen([ZEMBO, "NOSUCH.SYS", "zembo.cfg"], cwd=board,
                                    env=dict(os.environ, ZEMBO_LOG=log, **(env or {})),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr,
                                    preexec_fn=(lambda: os.close(2)) if close_stderr else None)
            return door

        piped = run(subprocess.PIPE)
        on_the_line = run(slave, {"ZEMBO_COM1": line})
        closed = run(subprocess.DEVNULL, close_stderr=True)
        os.close(slave)
        self.assertEqual(piped.communicate(timeout=60)[1], b"zembo: NOSUCH.SYS: No such file or directory\n")
        for door in (on_the_line, closed):
            self.assertEqual(door.wait(timeout=60), 237)
        os.set_blocking(master, False)
        try:
            said = os.read(master, 65536)
        except OSError:
            said = b""
        self.assertEqual(said, b"")
        with open(log, "rb") as f:
            self.assertEqual(len(f.read().splitlines()), 3)

    def test_sixteen_nodes_ending_at_once_give_sixteen_whole_lines(self):
        board = self.board()
        log = os.path.join(board, "zembo.log")
        doors = []
        for node in range(1, 17):
            nodedir = os.path.join(board, "node%d" % node)
            os.mkdir(nodedir)
            make_board(nodedir, dict(LOCAL, node_number=str(node)), ["DOOR.SYS"])
            # No configuration: each door ends as soon as it has read its drop file.
            doors.append(subprocess.Popen([ZEMBO, "DOOR.SYS", "zembo.cfg"], cwd=nodedir,
                                          env=dict(os.environ, ZEMBO_LOG=log),
                                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                          stderr=subprocess.DEVNULL))
        for door in doors:
            self.assertEqual(door.wait(timeout=60), 0)
        with open(log, "rb") as f:
            text = f.read().decode("ascii")
        self.assertTrue(text.endswith("\n"))
        lines = text.splitlines()
        self.assertEqual(len(lines), 16, text)
        nodes = set()
        for line in lines:
            self.assertRegex(line, STAMP)
            f = fields_of(STAMP.sub("", line))
            self.assertEqual(f["outcome"], "start-failed", line)
            self.assertEqual(f["cause"], "zembo.cfg: No such file or directory", line)
            nodes.add(f["node"])
        self.assertEqual(nodes, {str(n) for n in range(1, 17)})


    # The log file the sysop names, in a directory every user may write.

    def public_board(self):
        """A board and, in it, a world-writable directory with the sticky
        bit, as /tmp is: another user may plant a name there."""
        board = self.board()
        public = os.path.join(board, "public")
        os.mkdir(public)
        os.chmod(public, 0o1777)
        return board, public

    def test_a_log_file_the_door_cannot_trust_gets_nothing(self):
        if os.geteuid() != 0:
            self.skipTest("files of another user are made by root")
        root_own = b"root's own file\n"

        def planted_link(board, log):
            os.symlink(os.path.join(board, "victim"), log)
            with open(os.path.join(board, "victim"), "wb") as f:
                f.write(root_own)
            return os.path.join(board, "victim")

        def dangling_link(board, log):
            os.symlink(os.path.join(board, "made-through-the-link"), log)
            return os.path.join(board, "made-through-the-link")

        def owned_by(uid, mode):
            def make(board, log):
                with open(log, "wb") as f:
                    f.write(b"")
                os.chown(log, uid, uid)
                os.chmod(log, mode)
                return log
            return make

        def hard_link(board, log):
            victim = os.path.join(board, "victim")
            with open(victim, "wb") as f:
                f.write(root_own)
            os.chmod(victim, 0o640)
            os.link(victim, log)
            return victim

        def fifo(board, log):
            os.mkfifo(log, 0o640)
            return None

        def door_own(mode):
            def make(board, log):
                with open(log, "wb") as f:
                    f.write(b"")
                os.chmod(log, mode)
                return log
            return make

        # (what, how the name is made, the cause the warning gives; None: appended)
        cases = [
            ("a link planted to a file of root's", planted_link, "a symbolic link"),
            ("a link planted to where no file is yet", dangling_link, "a symbolic link"),
            ("another user's file, 0666", owned_by(NOBODY, 0o666), "owned by another user (uid %d)" % NOBODY),
            ("another user's file, 0640", owned_by(NOBODY, 0o640), "owned by another user (uid %d)" % NOBODY),
            ("the door's own file, 0666", door_own(0o666), "writable by every user (mode 0666)"),
            ("the door's own file, 0642", door_own(0o642), "writable by every user (mode 0642)"),
            ("a second name of a file of root's", hard_link, "2 names (a hard link)"),
            ("a FIFO", fifo, "not a regular file"),
            ("the door's own file, 0640", door_own(0o640), None),
            ("the door's own file, 0660 for its group", door_own(0o660), None),
        ]
        runs = []
        for what, make, cause in cases:
            board, public = self.public_board()
            log = os.path.join(public, "zembo.log")
            target = make(board, log)
            before = read_bytes(target) if target and os.path.exists(target) else None
            served = SystemLog(self, board)
            runs.append((what, cause, log, target, before, served, board))

        def run(entry):
            what, _, log, _, _, served, board = entry
            case = Case(what, 237, "start-failed", drop="NOSUCH.SYS", write_drop=False)
            return run_door(self, case, board, dict(served.env(), ZEMBO_LOG=log))

        with concurrent.futures.ThreadPoolExecutor(max_workers=len(runs)) as pool:
            results = list(pool.map(run, runs))
        for (what, cause, log, target, before, served, _), result in zip(runs, results):
            with self.subTest(what):
                self.assertEqual(result.status, 237)
                records = served.records()
                if cause is None:
                    self.assertEqual(records, [])
                    lines = read_bytes(log).decode("ascii").splitlines()
                    self.assertEqual(len(lines), 1, lines)
                    self.assertEqual(fields_of(STAMP.sub("", lines[0]))["outcome"], "start-failed")
                    continue
                # Nothing written where the name leads, and nothing made there.
                if before is None:
                    self.assertFalse(target and os.path.exists(target), "%s was created" % target)
                else:
                    self.assertEqual(read_bytes(target), before)
                self.assertEqual(len(records), 2, records)
                warning, record = fields_of(records[0]), fields_of(records[1])
                self.assertEqual(warning[""], "The log file cannot be written; the records go to the system log.")
                self.assertEqual(warning["event"], "warning")
                self.assertEqual(warning["log"], log)
                self.assertEqual(warning["cause"], cause)
                self.assertEqual(record["outcome"], "start-failed")
                self.assertEqual(record["cause"], "NOSUCH.SYS: No such file or directory")
                self.assertEqual(record["log"], log + ": cannot be written")

    def test_a_log_file_the_door_may_not_write_is_not_waited_for(self):
        # Permissions are no lock another node will let go of: the record
        # goes to the system log at once, not after the retry schedule's
        # 26 s of waiting.
        if os.geteuid() != 0:
            self.skipTest("the door is run as another user by root")

        def as_nobody():
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)

        cases = [("a log the door may not write", True), ("a log in a directory the door may not write", False)]
        runs = []
        for what, exists in cases:
            board = self.board()
            os.chmod(board, 0o755)
            log = os.path.join(board, "zembo.log")
            if exists:
                with open(log, "wb") as f:
                    f.write(b"root's log\n")
                os.chmod(log, 0o644)
            served = SystemLog(self, board)
            os.chmod(served.path, 0o777)
            runs.append((what, board, log, served))

        def run(entry):
            what, board, _, served = entry
            case = Case(what, 237, "start-failed", drop="NOSUCH.SYS", write_drop=False, preexec=as_nobody)
            started = time.monotonic()
            result = run_door(self, case, board, served.env())
            return result, time.monotonic() - started

        with concurrent.futures.ThreadPoolExecutor(max_workers=len(runs)) as pool:
            results = list(pool.map(run, runs))
        for (what, board, log, served), (result, seconds) in zip(runs, results):
            with self.subTest(what):
                self.assertEqual(result.status, 237)
                self.assertLess(seconds, 20, "the door waited for a log it may not write")
                records = served.records()
                self.assertEqual(len(records), 2, records)
                self.assertEqual(fields_of(records[0])["cause"], "Permission denied")
                self.assertEqual(fields_of(records[1])["outcome"], "start-failed")

    def test_an_end_of_file_mark_in_the_log_cuts_nothing(self):
        # Another program's Ctrl-Z among the last 128 bytes, or as the last:
        # the log is a file of bytes, appended to and never cut.
        cases = [("a mark in the tail", b"one record\n\x1awritten after the mark\n"),
                 ("a mark as the last byte", b"one record\n\x1a")]
        for what, before in cases:
            with self.subTest(what):
                board = self.board()
                log = os.path.join(board, "zembo.log")
                with open(log, "wb") as f:
                    f.write(before)
                os.chmod(log, 0o640)
                case = Case(what, 237, "start-failed", drop="NOSUCH.SYS", write_drop=False)
                run_door(self, case, board)
                after = read_bytes(log)
                self.assertEqual(after[:len(before)], before)
                added = after[len(before):].decode("ascii")
                self.assertRegex(added, STAMP)
                self.assertTrue(added.endswith("\n") and added.count("\n") == 1, added)
                self.assertEqual(fields_of(STAMP.sub("", added))["outcome"], "start-failed")

    def assert_record_undone_then_whole(self, board, log, before, served, cause, run_full, run_again):
        """run_full() runs the door with no room for its record: the log stays
        as it was and the record goes to the system log; run_again() runs it
        with room, and the next record follows the old bytes whole."""
        case = run_full()
        self.assertEqual(case.status, 237)
        self.assertEqual(read_bytes(log), before, "a torn record stayed in the log")
        records = served.records()
        self.assertEqual(len(records), 2, records)
        warning, record = fields_of(records[0]), fields_of(records[1])
        self.assertEqual(warning["log"], log)
        self.assertEqual(warning["cause"], cause)
        self.assertEqual(record["outcome"], "start-failed")
        self.assertEqual(run_again().status, 237)
        after = read_bytes(log)
        self.assertEqual(after[:len(before)], before)
        added = after[len(before):].decode("ascii")
        self.assertRegex(added, STAMP)
        self.assertEqual(added.count("\n"), 1, added)
        self.assertEqual(served.records(), [])

    def test_a_record_that_does_not_fit_under_a_file_size_limit_is_undone(self):
        board = self.board()
        log = os.path.join(board, "zembo.log")
        # Room for 40 bytes of the record, not its whole line.
        before = b"x" * 999 + b"\n"
        with open(log, "wb") as f:
            f.write(before)
        os.chmod(log, 0o640)
        served = SystemLog(self, board)
        case = Case("a file-size limit", 237, "start-failed", drop="NOSUCH.SYS", write_drop=False)
        limit = len(before) + 40
        full = Case(case.what, 237, "start-failed", drop="NOSUCH.SYS", write_drop=False, env=served.env(),
                    preexec=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        self.assert_record_undone_then_whole(
            board, log, before, served, "File too large",
            lambda: run_door(self, full, board), lambda: run_door(self, case, board, served.env()))

    def test_a_record_that_does_not_fit_on_a_full_file_system_is_undone(self):
        board = self.board()
        mount_point = os.path.join(board, "small")
        os.mkdir(mount_point)
        if not shutil.which("unshare"):
            self.skipTest("unshare(1) of util-linux is missing")
        # A 64 KiB tmpfs in a mount namespace of its own, held by a process
        # that waits; the door reaches it through that process's root.
        holder = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             'mount -t tmpfs -o size=64k zembo-full "$0" && echo ready && exec sleep 300', mount_point],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        if holder.stdout.readline().strip() != "ready":
            holder.wait()
            self.skipTest("no tmpfs can be mounted in a mount namespace here: " + holder.stderr.read().strip())
        holder.stdout.close()
        holder.stderr.close()
        inside = "/proc/%d/root%s" % (holder.pid, mount_point)
        log = os.path.join(inside, "zembo.log")
        # The last page of the log has room for part of a record, the rest of
        # the file system none.
        before = b"y" * 4049 + b"\n"
        with open(log, "wb") as f:
            f.write(before)
        os.chmod(log, 0o640)
        filler = os.path.join(inside, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while os.write(fd, b"f" * 4096) > 0:
                pass
        except OSError:
            pass  # full
        finally:
            os.close(fd)
        served = SystemLog(self, board)
        case = Case("a full file system", 237, "start-failed", drop="NOSUCH.SYS", write_drop=False)

        def run_again():
            os.remove(filler)
            return run_door(self, case, board, dict(served.env(), ZEMBO_LOG=log))

        self.assert_record_undone_then_whole(
            board, log, before, served, "No space left on device",
            lambda: run_door(self, case, board, dict(served.env(), ZEMBO_LOG=log)), run_again)


def add_table_tests():
    """test_one_record_for_<case> for every row of the table: each its own
    ctest test, so the rows run side by side."""
    for case in table():
        def test(self, what=case.what):
            # A fresh row each run: a row's preparation fills it in.
            self.one_record(next(c for c in table() if c.what == what))
        test.__name__ = case.test_name()
        setattr(CallLogEndToEnd, test.__name__, test)


add_table_tests()


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


if __name__ == "__main__":
    testrun.list_tests_when_asked()
    ZEMBO, MODEMSIM, BOARD, SYSTEM_LOG_PRELOAD = (os.path.abspath(a) for a in sys.argv[1:5])
    testrun.main([sys.argv[0]] + (["-k", testrun.only(sys.argv[5])] if len(sys.argv) > 5 else []))
