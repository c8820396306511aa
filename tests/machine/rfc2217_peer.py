"""A peer for the door's RFC 2217 client: pyserial's own server (the
PortManager of Debian's python3-serial) in front of a modem line of our
own whose carrier follows DTR, as a modem hangs up when DTR drops, and which
sends back every byte it is given, two bytes to a send so that an escaped
IAC pair may come apart across the client's reads.

  rfc2217_peer.py LOG [--no-answers]

Prints the port it listens on (127.0.0.1), serves one connection, and writes
what the client did to the line, one line each, to LOG ("dtr 0", "flow
xonxoff", "purge receive", "set baudrate", ...; "closed" at the end). With
--no-answers the server leaves every SET-CONTROL and PURGE-DATA unanswered.
"""
import select
import socket
import sys
import time

from serial import rfc2217

log = open(sys.argv[1], "w", buffering=1)
no_answers = "--no-answers" in sys.argv


class ModemLine:
    def __init__(self):
        self._dtr = True
        self.cd = True
        self.cts = True
        self.dsr = True
        self.ri = False
        self.rts = True
        self.echo = bytearray()
        self._xonxoff = False
        self._rtscts = False

    @property
    def dtr(self):
        return self._dtr

    @dtr.setter
    def dtr(self, value):
        log.write("dtr %d\n" % int(value))
        self._dtr = value
        self.cd = value

    @property
    def xonxoff(self):
        return self._xonxoff

    @xonxoff.setter
    def xonxoff(self, value):
        if value:
            log.write("flow xonxoff\n")
        self._xonxoff = value

    @property
    def rtscts(self):
        return self._rtscts

    @rtscts.setter
    def rtscts(self, value):
        if value:
            log.write("flow rtscts\n")
        self._rtscts = value

    def __setattr__(self, name, value):
        if name in ("baudrate", "bytesize", "parity", "stopbits"):
            log.write("set %s\n" % name)
        object.__setattr__(self, name, value)

    def reset_input_buffer(self):
        log.write("purge receive\n")

    def reset_output_buffer(self):
        log.write("purge transmit\n")


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)
listener.settimeout(30)
conn, _ = listener.accept()
conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


class Connection:
    def write(self, data):
        conn.sendall(data)


line = ModemLine()
manager = rfc2217.PortManager(line, Connection())
if no_answers:
    send = manager.rfc2217_send_subnegotiation

    def only_notifications(option, value=b""):
        if option == rfc2217.SERVER_NOTIFY_MODEMSTATE:
            send(option, value)

    manager.rfc2217_send_subnegotiation = only_notifications

deadline = time.time() + 60
while time.time() < deadline:
    ready, _, _ = select.select([conn], [], [], 0.02)
    if ready:
        data = conn.recv(4096)
        if not data:
            break
        for byte in manager.filter(data):
            line.echo += byte
    while line.echo:
        piece, line.echo = bytes(line.echo[:2]), line.echo[2:]
        conn.sendall(b"".join(manager.escape(piece)))
    manager.check_modem_lines()
log.write("closed\n")
