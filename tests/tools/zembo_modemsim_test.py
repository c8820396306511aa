#!/usr/bin/env python3
"""zembo-modemsim seen from outside: pyserial's RFC 2217 client is the door;
the person at the caller's terminal is a raw socket, Debian's telnet on a
pseudo-terminal, or a program on the caller's modem's pseudo-terminal. Every wait is bounded; everything stays on loopback."""

import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testrun  # noqa: E402
from telnet_client import Telnet  # noqa: E402

serial = testrun.need_module("serial", "python3-serial")

BINARY = sys.argv[1] if len(sys.argv) > 1 else "zembo-modemsim"
# What the caller port sends a client first: IAC WILL ECHO, IAC WILL SUPPRESS-GO-AHEAD.
OFFERS = b"\xff\xfb\x01\xff\xfb\x03"


def connect_person(port):
    """A raw client on the caller port, past the port's telnet offers."""
    person = socket.create_connection(("127.0.0.1", port), timeout=5)
    offers = b""
    while len(offers) < len(OFFERS):
        chunk = person.recv(len(OFFERS) - len(offers))
        if not chunk:
            break
        offers += chunk
    if offers != OFFERS:
        raise AssertionError("the caller port offered %r" % offers)
    person.settimeout(0.05)
    return person


class Line:
    """One zembo-modemsim process with its ports read from its output."""

    def __init__(self, *args, telnet=False):
        self.proc = subprocess.Popen([BINARY, "--door-port", "0", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.ports = {}
        wanted = 1 + ("--caller-port" in args) + ("--caller-tty" in args)
        while len(self.ports) < wanted:
            words = self.proc.stdout.readline().split()
            if not words:
                raise RuntimeError("zembo-modemsim printed no port: " + self.proc.stderr.read())
            self.ports[words[0]] = int(words[1]) if words[1].isdigit() else words[1]
        self.door = serial.serial_for_url("rfc2217://127.0.0.1:%d" % self.ports["door-port"], timeout=0.05)
        self.person = None
        if "caller-port" in self.ports and not telnet:
            self.person = connect_person(self.ports["caller-port"])
        self.door_seen = b""
        self.person_seen = b""

    def close(self):
        if self.person:
            self.person.close()
        if self.door.is_open:
            self.door.close()
        try:
            return self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()

    def door_waits_for(self, text, seconds=10):
        end = time.monotonic() + seconds
        while text not in self.door_seen and time.monotonic() < end:
            self.door_seen += self.door.read(256)
        found = text in self.door_seen
        self.door_seen = self.door_seen.partition(text)[2] if found else self.door_seen
        return found

    def person_waits_for(self, text, seconds=10):
        end = time.monotonic() + seconds
        while text not in self.person_seen and time.monotonic() < end:
            try:
                chunk = self.person.recv(256)
                if not chunk:
                    break
                self.person_seen += chunk
            except socket.timeout:
                pass
        found = text in self.person_seen
        self.person_seen = self.person_seen.partition(text)[2] if found else self.person_seen
        return found

    def carrier_becomes(self, state, seconds):
        """Seconds until cd reads state, or None when it did not within seconds."""
        start = time.monotonic()
        while time.monotonic() - start < seconds:
            if self.door.cd == state:
                return time.monotonic() - start
            time.sleep(0.002)
        return None


class ModemSimTest(unittest.TestCase):
    def start(self, *args, telnet=False):
        line = Line(*args, telnet=telnet)
        self.addCleanup(line.close)
        return line

    def telnet_to(self, line):
        if not shutil.which("telnet"):
            self.skipTest("telnet is missing (Debian package telnet)")
        person = Telnet(line.ports["caller-port"])
        self.addCleanup(person.close)
        self.assertTrue(person.read_until(b"Escape character is"))
        return person

    def test_dtr_off_hangs_up_and_the_carrier_falls_at_once(self):
        line = self.start()
        self.assertTrue(line.door.cd)
        line.door.dtr = False
        self.assertIsNotNone(line.carrier_becomes(False, 0.05))
        self.assertTrue(line.door_waits_for(b"\r\nNO CARRIER\r\n"))
        line.door.dtr = True
        line.door.write(b"AT\r")
        self.assertTrue(line.door_waits_for(b"AT\r\r\nOK\r\n"))
        self.assertFalse(line.door.cd)

    def test_a_modem_that_ignores_dtr_keeps_the_carrier(self):
        line = self.start("--ignore-dtr")
        line.door.dtr = False
        self.assertIsNone(line.carrier_becomes(False, 0.3))
        line.door.dtr = True

    def test_carrier_changes_are_seen_within_50_ms(self):
        line = self.start("--caller-port", "0", "--drop-on", "bye", "--connect-delay", "0")
        line.door.write(b"bye")
        self.assertIsNotNone(line.carrier_becomes(False, 0.05), "carrier drop")
        self.assertTrue(line.door_waits_for(b"NO CARRIER"))
        line.door.write(b"ATD7361234\r")
        self.assertTrue(line.person_waits_for(b"RING"))
        line.person.sendall(b"ATA\r")
        self.assertIsNotNone(line.carrier_becomes(True, 0.05), "carrier up")

    def test_the_door_dials_and_the_scripted_caller_answers(self):
        line = self.start("--menu-keys", "", "--answer-delay", "100", "--key-gap", "10",
                          "--connect-delay", "200")
        line.door.dtr = False
        line.door.dtr = True
        self.assertTrue(line.door_waits_for(b"NO CARRIER"))
        line.door.write(b"ATZ\rATH0\rATDT736-1234\r")
        self.assertTrue(line.door_waits_for(b"\r\nCONNECT 14400\r\n"))
        self.assertTrue(line.door.cd)
        line.door.write(b"Please enter your NAME for verification: ")
        self.assertTrue(line.door_waits_for(b"John Smith\r"))

    def test_a_busy_line_answers_busy(self):
        line = self.start("--busy", "--start-idle")
        self.assertFalse(line.door.cd)
        line.door.write(b"ATDT736-1234\r")
        self.assertTrue(line.door_waits_for(b"\r\nBUSY\r\n"))

    def test_iac_bytes_pass_both_ways(self):
        # The door's IAC doubled on RFC 2217; the person's in telnet on his port.
        line = self.start("--caller-port", "0")
        every_byte = bytes(range(256)) * 4
        line.door.write(every_byte)
        self.assertTrue(line.person_waits_for(every_byte.replace(b"\xff", b"\xff\xff")))
        line.person.sendall(b"\xff\xff\x00\xff\xf1.")
        self.assertTrue(line.door_waits_for(b"\xff\x00."))
        self.assertEqual(line.door_seen, b"")

    def test_a_person_sees_ring_and_answers_with_ata(self):
        # Return as a raw client, a telnet client in line mode and one in
        # character mode send it: the LF or NUL after the CR would be a key
        # pressed while the modem answers.
        for enter in (b"\r", b"\r\n", b"\r\x00"):
            with self.subTest(enter=enter):
                line = self.start("--caller-port", "0", "--connect-delay", "300")
                line.door.dtr = False
                self.assertTrue(line.person_waits_for(b"NO CARRIER"))
                line.door.dtr = True
                line.door.write(b"ATDT736-1234\r")
                self.assertTrue(line.person_waits_for(b"\r\nRING\r\n"))
                line.person.sendall(b"ATA" + enter)
                self.assertTrue(line.person_waits_for(b"\r\nCONNECT 14400\r\n"))
                self.assertTrue(line.door_waits_for(b"\r\nCONNECT 14400\r\n"))
                self.assertTrue(line.door.cd)
                line.person.sendall(b"John Smith" + enter + b"Y" + enter)
                self.assertTrue(line.door_waits_for(b"John Smith\rY\r"))
                self.assertEqual(line.door_seen, b"")

    def test_the_callers_own_modem_on_a_pseudo_terminal(self):
        """--caller-tty: what a terminal program types reaches the caller's
        modem, which echoes, answers OK, dials the board, says NO CARRIER
        when the board hangs up and RING when it calls back."""
        line = self.start("--caller-tty", "--start-idle", "--connect-delay", "300")
        fd = os.open(line.ports["caller-tty"], os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        seen = []

        def caller_waits_for(text, seconds=10):
            end = time.monotonic() + seconds
            while text not in b"".join(seen) and time.monotonic() < end:
                if select.select([fd], [], [], 0.1)[0]:
                    seen.append(os.read(fd, 256))
            found = b"".join(seen)
            seen[:] = [found.partition(text)[2]]
            return text in found

        os.write(fd, b"AT\r")
        self.assertTrue(caller_waits_for(b"AT\r\r\nOK\r\n"), seen)
        os.write(fd, b"ATDT5550100\r")
        self.assertTrue(line.door_waits_for(b"\r\nRING\r\n"))
        line.door.write(b"ATA\r")
        self.assertTrue(caller_waits_for(b"\r\nCONNECT 14400\r\n"), seen)
        self.assertTrue(line.door_waits_for(b"\r\nCONNECT 14400\r\n"))
        os.write(fd, b"D")
        self.assertTrue(line.door_waits_for(b"D"))
        line.door.write(b"Calling you back")
        self.assertTrue(caller_waits_for(b"Calling you back"), seen)
        line.door.dtr = False
        self.assertTrue(caller_waits_for(b"\r\nNO CARRIER\r\n"), seen)
        line.door.dtr = True
        line.door.write(b"ATDT736-1234\r")
        self.assertTrue(caller_waits_for(b"\r\nRING\r\n"), seen)
        os.write(fd, b"ATA\r")
        self.assertTrue(caller_waits_for(b"\r\nCONNECT 14400\r\n"), seen)
        self.assertTrue(line.door_waits_for(b"\r\nCONNECT 14400\r\n"))

    def test_debian_telnet_goes_to_character_mode_and_answers_the_ring(self):
        line = self.start("--caller-port", "0", "--connect-delay", "300", telnet=True)
        person = self.telnet_to(line)
        self.assertTrue(person.character_mode(), "telnet stayed in line mode")
        line.door.dtr = False
        self.assertTrue(person.read_until(b"NO CARRIER"))
        line.door.dtr = True
        line.door.write(b"ATDT736-1234\r")
        self.assertTrue(person.read_until(b"RING"))
        # Each key goes as it is typed: the modem echoes ATA before Return.
        person.type(b"ATA")
        self.assertTrue(person.read_until(b"ATA"))
        person.type(b"\r")
        self.assertTrue(person.read_until(b"CONNECT 14400"))
        self.assertTrue(line.door_waits_for(b"\r\nCONNECT 14400\r\n"))
        line.door.write(b"Please enter your NAME for verification: ")
        self.assertTrue(person.read_until(b"NAME for verification: "))
        person.type(b"John Smith\r")
        self.assertTrue(line.door_waits_for(b"John Smith\r"))
        line.door.write(b"\xffhello")
        self.assertTrue(person.read_until(b"\xffhello"))
        self.assertEqual(line.door_seen, b"")
        self.assertTrue(line.door.cd)

    def test_it_ends_when_the_door_leaves_or_on_sigterm(self):
        line = Line()
        line.door.close()
        self.assertEqual(line.close(), 0)
        line = Line("--keep-serving")
        line.door.close()
        time.sleep(0.1)
        self.assertIsNone(line.proc.poll())
        line.proc.send_signal(signal.SIGTERM)
        self.assertEqual(line.close(), 0)

    def test_many_doors_each_on_a_line_of_its_own(self):
        line = self.start("--doors", "3", "--caller-port", "0")
        doors = [line.door] + [serial.serial_for_url("rfc2217://127.0.0.1:%d" % line.ports["door-port"],
                                                     timeout=0.05) for _ in range(2)]
        for door in doors[1:]:
            self.addCleanup(door.close)
        persons = [line.person] + [connect_person(line.ports["caller-port"]) for _ in range(2)]
        for person in persons[1:]:
            self.addCleanup(person.close)
        # Each person reaches the door on his own line and no other, and back.
        for i, person in enumerate(persons):
            person.sendall(b"from line %d;" % i)
        for i, door in enumerate(doors):
            heard, end = b"", time.monotonic() + 10
            while b";" not in heard and time.monotonic() < end:
                heard += door.read(256)
            self.assertEqual(heard, b"from line %d;" % i)
        for i, door in enumerate(doors):
            door.write(b"to line %d;" % i)
        for i, person in enumerate(persons):
            heard, end = b"", time.monotonic() + 10
            while heard.count(b";") < 1 and time.monotonic() < end:
                try:
                    heard += person.recv(256)
                except socket.timeout:
                    pass
            self.assertEqual(heard, b"to line %d;" % i)
        # A door beyond the lines there are is turned away.
        extra = socket.create_connection(("127.0.0.1", line.ports["door-port"]), timeout=5)
        self.addCleanup(extra.close)
        self.assertEqual(extra.recv(256), b"")
        # Dropping DTR on one line hangs up that line only.
        doors[1].dtr = False
        end = time.monotonic() + 5
        while doors[1].cd and time.monotonic() < end:
            time.sleep(0.01)
        self.assertFalse(doors[1].cd)
        self.assertTrue(doors[0].cd and doors[2].cd)

    def test_wrong_options_are_refused(self):
        for args in (["--door-port", "70000"], ["--caller-number", "73A"], ["--frobnicate"], ["--key-gap"],
                     ["--doors", "0"], ["--caller-tty", "--doors", "2"]):
            result = subprocess.run([BINARY, *args], capture_output=True, text=True, timeout=5)
            self.assertEqual(result.returncode, 2, args)
            self.assertIn("zembo-modemsim:", result.stderr, args)


if __name__ == "__main__":
    # zembo_modemsim_test.py BINARY [TEST_NAME]
    testrun.main(sys.argv[:1] + (["-k", testrun.only(sys.argv[2])] if len(sys.argv) > 2 else []))
