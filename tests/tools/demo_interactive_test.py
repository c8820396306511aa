#!/usr/bin/env python3
"""make demo-interactive as the README tells a new user to run it: the demo
(tools/demo.sh in its interactive form) prints the caller's port, Debian's
telnet on a pseudo-terminal is the caller, and the call-back completes.

    demo_interactive_test.py BUILD_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testrun  # noqa: E402
from telnet_client import Telnet  # noqa: E402

BUILD = None
DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "demo.sh")
WAIT_S = 90  # far above the door's own waits between two prompts


class DemoInteractive(unittest.TestCase):
    def test_a_call_back_driven_by_debian_telnet(self):
        if not shutil.which("telnet"):
            self.skipTest("telnet is missing (Debian package telnet)")
        demo = subprocess.Popen(["bash", DEMO, BUILD, "interactive"], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        shown = []
        reader = threading.Thread(target=lambda: shown.extend(iter(demo.stdout.readline, b"")))
        reader.start()

        def cleanup():
            if demo.poll() is None:
                demo.kill()
            demo.wait()
            reader.join()
            demo.stdout.close()
        self.addCleanup(cleanup)

        port = None
        end = time.monotonic() + WAIT_S
        while port is None and time.monotonic() < end and demo.poll() is None:
            found = re.search(rb"telnet 127\.0\.0\.1 (\d+)", b"".join(shown))
            port = found and int(found.group(1))
            time.sleep(0.05)
        self.assertIsNotNone(port, b"".join(shown))
        # The caller's own modem is offered beside telnet, for minicom or picocom.
        end = time.monotonic() + WAIT_S
        while not re.search(rb"minicom -o -D (/dev/pts/\d+)", b"".join(shown)) and time.monotonic() < end:
            time.sleep(0.05)
        offered = re.search(rb"minicom -o -D (/dev/pts/\d+)", b"".join(shown))
        self.assertIsNotNone(offered, b"".join(shown))
        self.assertTrue(os.path.exists(offered.group(1).decode()), "the caller's modem offered is not there")

        caller = Telnet(port)
        self.addCleanup(caller.close)
        self.assertTrue(caller.read_until(b"Escape character is"))
        # "press Enter here to start the door"
        demo.stdin.write(b"\n")
        demo.stdin.close()
        for prompt, keys in ((b"Choice: ", b"D"), (b"? ", b"Y"), (b"? ", b"Y"),
                             (b"\r\nRING\r\n", b"ATA\r"), (b"NAME for verification: ", b"John Smith\r")):
            self.assertTrue(caller.read_until(prompt, WAIT_S), "no %r; the caller saw %r" % (prompt, caller.seen))
            caller.type(keys)
        self.assertEqual(demo.wait(timeout=WAIT_S), 0, b"".join(shown))
        reader.join()
        output = b"".join(shown)
        self.assertIn(b"zembo ended with status 0.", output)
        self.assertRegex(output, rb"ZEMBO.VAL:\n  John Smith, ")


if __name__ == "__main__":
    BUILD = os.path.abspath(sys.argv[1])
    testrun.main(sys.argv[:1])
