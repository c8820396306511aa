"""Debian's telnet client on a pseudo-terminal, driven as a person at it
would drive it: what it shows is read back, keys are typed into it. Every
wait is bounded."""

import os
import pty
import select
import signal
import termios
import time


class OnPty:
    """A program on a pseudo-terminal of its own: child() runs in the forked
    process, a session leader on the terminal, and must exec the program."""

    def __init__(self, child):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                child()
            finally:
                os._exit(127)
        self.seen = b""

    def read_until(self, text, seconds=10):
        """True once text has been shown within seconds; what came before it
        and it are taken."""
        end = time.monotonic() + seconds
        while text not in self.seen and time.monotonic() < end:
            if select.select([self.fd], [], [], 0.05)[0]:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    break
                if not chunk:
                    break
                self.seen += chunk
        found = text in self.seen
        self.seen = self.seen.partition(text)[2] if found else self.seen
        return found

    def type(self, keys):
        os.write(self.fd, keys)

    def character_mode(self, seconds=5):
        """True once telnet has put its terminal in character mode (input not
        canonical, no local echo), as it does when the server offers to echo
        and to suppress go-ahead."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if not termios.tcgetattr(self.fd)[3] & (termios.ICANON | termios.ECHO):
                return True
            time.sleep(0.05)
        return False

    def close(self):
        """Ends the program and whatever it started on its terminal."""
        try:
            os.killpg(self.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


class Telnet(OnPty):
    def __init__(self, port):
        super().__init__(lambda: os.execvp("telnet", ["telnet", "127.0.0.1", str(port)]))
