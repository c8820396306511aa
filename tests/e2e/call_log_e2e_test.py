"""The record of every call, end to end: the real door on a pseudo-terminal as
the sysop's console, zembo-modemsim as its modem line, ZEMBO_LOG naming a
file. Every way a run ends gives exactly one line with its outcome, status
and fields. The runs wait in real time, so the cases of the table run side by
side; the longest (both dialling passes waited out) takes about two minutes.

    call_log_e2e_test.py ZEMBO MODEMSIM BOARD [TEST_NAME]

BOARD is zembo-board, which writes the board's drop files and configuration.

ZEMBO_TEST_SYSLOG_SOCKET, which one test sets, is for the tests only: it
sends the system log's records to a socket the test serves instead of
/dev/log.
"""
import concurrent.futures
import fcntl
import os
import pty
import random
import re
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import unittest

from callback_e2e_test import FAST, console_until_end

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import testrun  # noqa: E402

ZEMBO = MODEMSIM = BOARD = None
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
                 config=True, actions=(), env=None, script=None, write_drop=True, hidden=None):
        self.what, self.status, self.outcome = what, status, outcome
        self.fields = fields or {}
        self.sim = (sim if sim is not None else ["--menu-keys", "DYY"]) + FAST
        self.drop, self.caller, self.config = drop, caller or {}, config
        self.actions, self.env, self.script = list(actions), env or {}, script
        self.write_drop = write_drop
        self.hidden = hidden  # a text that must reach neither the log nor the console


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
    sim = subprocess.Popen([MODEMSIM, "--door-port", "0"] + sim_args, stdout=subprocess.PIPE, text=True)
    try:
        port = int(sim.stdout.readline().split()[1])
        log = os.path.join(board, "zembo.log")
        env = dict(os.environ, ZEMBO_COM1="rfc2217://127.0.0.1:%d" % port, TERM="xterm", ZEMBO_LOG=log)
        env.update(case.env)
        env.update(extra_env or {})
        for key in [k for k, v in env.items() if v is None]:
            del env[key]
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        door = subprocess.Popen([ZEMBO, case.drop, "zembo.cfg"], cwd=board, env=env,
                                stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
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


def held_port_case():
    """A device whose UUCP lock another running process holds: not the
    door's parent, which may lend the door its lock."""
    master, slave = pty.openpty()
    device = os.ttyname(slave)
    locks = tempfile.mkdtemp(prefix="zembo-locks-")
    holder = subprocess.Popen(["sleep", "600"])
    with open(os.path.join(locks, "LCK.." + device[len("/dev/"):].replace("/", "_")), "w") as f:
        f.write("%10d\n" % holder.pid)
    case = Case("a port held by another process", 234, "start-failed",
                {"cause": "%s: Device or resource busy (locked by pid %d)" % (device, holder.pid),
                 "line": device},
                env={"ZEMBO_COM1": device, "ZEMBO_LOCK_DIR": locks})
    case.keep = (master, slave, locks, holder)
    return case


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
             caller={"time_left": "1"}),
        Case("sysop hang-up", 242, "sysop-hangup", {"at": "menu"}, sim=["--menu-keys", ""],
             actions=[(b"Choice: ", b"\x1bh")]),
        Case("local session", 0, "local", {"level": "5->10"}, caller=LOCAL,
             actions=[(b"Choice: ", b"DYY")]),
        Case("missing drop file", 237, "start-failed", {"cause": "DOOR.SYS: No such file or directory"},
             write_drop=False),
        Case("unknown kind", 238, "start-failed",
             {"cause": "CALLER.TXT: not a kind of drop file the door knows"}, drop="CALLER.TXT"),
        held_port_case(),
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

    def test_every_ending_gives_one_record(self):
        cases = table()
        for case in cases:
            if hasattr(case, "keep"):
                self.addCleanup(release_held_port, *case.keep)
        boards = [self.board() for _ in cases]
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(cases)) as pool:
            results = list(pool.map(lambda c, b: run_door(self, c, b), cases, boards))
        for case, board, run in zip(cases, boards, results):
            with self.subTest(case.what):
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
        path = os.path.join(board, "log.socket")
        served = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.addCleanup(served.close)
        served.bind(path)
        served.settimeout(10)
        case = Case("missing drop file", 237, "start-failed", drop="NOSUCH.SYS", write_drop=False)
        run = run_door(self, case, board, {"ZEMBO_LOG": None, "ZEMBO_TEST_SYSLOG_SOCKET": path})
        self.assertEqual(run.status, 237)
        self.assertEqual(run.log, "")
        datagram = served.recv(65536).decode("ascii")
        # As syslog(3) sends it: facility user, priority warning, ident zembo and the pid.
        m = re.match(r"^<12>[A-Z][a-z]{2} [ \d]\d \d\d:\d\d:\d\d zembo\[(\d+)\]: (.*)$", datagram)
        self.assertIsNotNone(m, datagram)
        f = fields_of(m.group(2))
        self.assertEqual(f["pid"], m.group(1))
        self.assertEqual(f["outcome"], "start-failed")
        self.assertEqual(f["cause"], "NOSUCH.SYS: No such file or directory")

        run = run_door(self, case, board, {"ZEMBO_LOG": "none", "ZEMBO_TEST_SYSLOG_SOCKET": path})
        self.assertEqual(run.status, 237)
        served.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            served.recv(65536)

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


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


if __name__ == "__main__":
    ZEMBO, MODEMSIM, BOARD = (os.path.abspath(a) for a in sys.argv[1:4])
    testrun.main([sys.argv[0]] + (["-k", sys.argv[4]] if len(sys.argv) > 4 else []))
