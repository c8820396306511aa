"""The real binaries against a faulty line, a fast sysop and a broken peer:
keys that come in one read, a caller who holds the door's output (XOFF) and
types ahead, an RFC 2217 server that floods the door with offers and never
reads, and a person on zembo-modemsim's caller port who stops reading. Every
wait has a deadline; CPU bounds are generous (they catch a busy loop, which
spends a whole processor, not a slow machine).

    line_faults_e2e_test.py ZEMBO MODEMSIM BOARD [TEST_NAME]

BOARD is zembo-board, which writes the board's drop file and configuration.
"""
import fcntl
import os
import pty
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import testrun  # noqa: E402

ZEMBO = MODEMSIM = BOARD = None

IAC, WILL, DO, SB, SE = 255, 251, 253, 250, 240
COM_PORT = 44


def cpu_seconds(pid):
    """User and system CPU of a running process, from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class Reader:
    """What arrived on a descriptor so far, read without blocking."""

    def __init__(self, fd):
        self.fd, self.data = fd, bytearray()
        os.set_blocking(fd, False)

    def pump(self, timeout=0.05):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if ready:
            try:
                self.data += os.read(self.fd, 65536)
            except (BlockingIOError, OSError):
                pass

    def wait_for(self, text, timeout=15):
        deadline = time.monotonic() + timeout
        while text not in self.data and time.monotonic() < deadline:
            self.pump()
        return text in self.data


class LineFaults(unittest.TestCase):
    def setUp(self):
        self.board = tempfile.mkdtemp(prefix="zembo-faults-")
        self.addCleanup(shutil.rmtree, self.board, True)

    def board_for(self, remote):
        """John Smith on COM1 at 2400 bps, or a local caller."""
        subprocess.run([BOARD, self.board, "baud_rate=%d" % (2400 if remote else 0), "DOOR.SYS", "zembo.cfg"],
                       check=True, stdout=subprocess.DEVNULL)

    def pty_pair(self):
        master, slave = pty.openpty()
        tty.setraw(slave)
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        self.addCleanup(os.close, master)
        return master, slave

    def start_door(self, line=None, remote=True):
        """zembo on a console pty (the sysop's terminal); returns (door, console)."""
        self.board_for(remote)
        master, slave = self.pty_pair()
        env = dict(os.environ, TERM="xterm")
        if line:
            env["ZEMBO_COM1"] = line
        door = subprocess.Popen([ZEMBO, "DOOR.SYS", "zembo.cfg"], cwd=self.board, env=env,
                                stdin=slave, stdout=slave, stderr=slave, start_new_session=True)
        os.close(slave)
        self.addCleanup(self.end_door, door)
        return door, Reader(master)

    def end_door(self, door):
        """A door still running at the end is ended as the BBS would, so that
        it lets its line and lock go; killed only when it does not end."""
        if door.poll() is not None:
            return
        os.killpg(door.pid, signal.SIGTERM)
        try:
            door.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(door.pid, signal.SIGKILL)
            door.wait()

    def ended_within(self, door, seconds, console=None):
        deadline = time.monotonic() + seconds
        while door.poll() is None and time.monotonic() < deadline:
            if console:
                console.pump(0.02)
            else:
                time.sleep(0.02)
        return door.poll()

    def test_keys_in_one_read_act_at_once(self):
        # A hot key, then a key for the menu or another hot key, in one write
        # to the sysop's terminal: all of them act now, not at the minute's turn.
        for keys, status in ((b"\x1b[AQ", 0), (b"\x1b[A\x1b[A\x1bh", 242), (b"\x1b[B\x1bh", 242)):
            with self.subTest(keys=keys):
                door, console = self.start_door(remote=False)
                self.assertTrue(console.wait_for(b"Choice: "), console.data[-400:])
                time.sleep(0.2)  # the door is asleep in its wait for a key
                os.write(console.fd, keys)
                self.assertEqual(self.ended_within(door, 5, console), status)

    def test_a_stalled_line_with_typed_ahead_input_costs_no_processor(self):
        line_master, line_slave = self.pty_pair()
        door, console = self.start_door(os.ttyname(line_slave))
        line = Reader(line_master)
        self.assertTrue(line.wait_for(b"Choice: "), line.data[-400:])
        os.write(line_master, b"C")
        self.assertTrue(line.wait_for(b"New phone number: "))
        # The caller holds the door's output, then types far more than the
        # door holds: a full field and ESC, over and over, each echoed.
        os.write(line_master, b"\x13")
        typed = b"1234567890123\x1b" * 1000
        deadline = time.monotonic() + 5
        while typed and time.monotonic() < deadline:
            try:
                typed = typed[os.write(line_master, typed):]
            except BlockingIOError:
                time.sleep(0.01)
        time.sleep(0.5)
        before, t0 = cpu_seconds(door.pid), time.monotonic()
        time.sleep(3)
        used = (cpu_seconds(door.pid) - before) / (time.monotonic() - t0)
        self.assertIsNone(door.poll(), "the door ended while its output was held")
        self.assertLess(used, 0.2, "CPU s/s while the line is stalled")
        # Let go: the door goes on with what the caller typed.
        line.data.clear()
        os.write(line_master, b"\x11")
        self.assertTrue(line.wait_for(b"1234567890123"))
        self.assertIsNone(door.poll())

    def test_a_server_that_floods_offers_and_never_reads_loses_the_line(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.addCleanup(listener.close)
        door, console = self.start_door("rfc2217://127.0.0.1:%d" % listener.getsockname()[1])
        listener.settimeout(10)
        conn, _ = listener.accept()
        self.addCleanup(conn.close)
        # A server that takes Com Port Control and reports carrier...
        conn.sendall(bytes([IAC, DO, COM_PORT, IAC, SB, COM_PORT, 107, 0x80, IAC, SE]))
        seen = bytearray()
        conn.settimeout(0.1)
        deadline = time.monotonic() + 15
        while b"Choice: " not in seen and time.monotonic() < deadline:
            try:
                seen += conn.recv(65536)
            except socket.timeout:
                pass
        self.assertIn(b"Choice: ", seen)
        # ... then offers an option the door refuses, again and again, and
        # reads nothing more.
        conn.setblocking(False)
        flood = bytes([IAC, WILL, 99]) * 20000
        status = None
        deadline = time.monotonic() + 20
        while status is None and time.monotonic() < deadline:
            try:
                conn.send(flood)
            except BlockingIOError:
                time.sleep(0.001)
            except OSError:
                break
            status = door.poll()
        self.assertEqual(self.ended_within(door, 10, console), 233)
        self.assertTrue(console.wait_for(b"CARRIER LOST", 2))

    def test_modemsim_drops_a_person_who_stops_reading_and_ends_on_sigterm(self):
        sim = subprocess.Popen([MODEMSIM, "--door-port", "0", "--caller-port", "0"],
                               stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: sim.poll() is None and sim.kill())
        ports = dict(sim.stdout.readline().split() for _ in range(2))
        person = socket.socket()
        person.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        person.connect(("127.0.0.1", int(ports["caller-port"])))
        self.addCleanup(person.close)
        door = socket.create_connection(("127.0.0.1", int(ports["door-port"])), timeout=5)
        self.addCleanup(door.close)
        door.setblocking(False)
        # The door side sends the caller far more than he reads (he reads nothing).
        data = b"x" * 65536
        sent, from_sim = 0, bytearray()
        deadline = time.monotonic() + 20
        while sent < 16 << 20 and time.monotonic() < deadline:
            _, writable, _ = select.select([], [door], [], 0.1)
            if writable:
                sent += door.send(data)
            try:
                from_sim += door.recv(65536)
            except BlockingIOError:
                pass
        self.assertGreaterEqual(sent, 16 << 20, "zembo-modemsim stopped taking the door's data")
        # The line still serves the door: a DTR command is acknowledged.
        from_sim.clear()
        door.setblocking(True)
        door.settimeout(5)
        door.sendall(bytes([IAC, SB, COM_PORT, 5, 9, IAC, SE]))
        ack = bytes([IAC, SB, COM_PORT, 105, 9, IAC, SE])
        deadline = time.monotonic() + 5
        while ack not in from_sim and time.monotonic() < deadline:
            try:
                from_sim += door.recv(65536)
            except socket.timeout:
                break
        self.assertIn(ack, from_sim)
        # The person was let go: what was on its way, then the end.
        person.settimeout(5)
        got, chunk = 0, b"?"
        while chunk and got < 64 << 20:
            chunk = person.recv(65536)
            got += len(chunk)
        self.assertEqual(chunk, b"", "the person who stopped reading is still connected")
        sim.send_signal(signal.SIGTERM)
        self.assertEqual(sim.wait(timeout=5), 0)


if __name__ == "__main__":
    ZEMBO, MODEMSIM, BOARD = (os.path.abspath(a) for a in sys.argv[1:4])
    testrun.main([sys.argv[0]] + (["-k", sys.argv[4]] if len(sys.argv) > 4 else []))
