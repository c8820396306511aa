"""zembo-report on what the real door and a real system log write: the
door's records through rsyslogd into its traditional, ISO 8601 and RFC 5424
files, and a ZEMBO_LOG file rotated and gzip'd, each read back to the
outcomes and causes the door wrote. The doors here fail at start-up (no
drop file, or no arguments), which writes a whole record in a few seconds.

    report_e2e_test.py ZEMBO REPORT SYSTEM_LOG_PRELOAD [TEST_NAME]

SYSTEM_LOG_PRELOAD is the rig's preload library that sends the door's
/dev/log to a socket the test serves (tests/rig/system_log_preload.cpp):
rsyslogd's, here.
"""
import gzip
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import testrun  # noqa: E402

ZEMBO = REPORT = SYSTEM_LOG_PRELOAD = None
MISSING = "NOSUCH.SYS: No such file or directory"


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("waited %g s for %s" % (seconds, what))
        time.sleep(0.05)


def lines_in(path):
    if not os.path.exists(path):
        return 0
    with open(path, "rb") as f:
        return len(f.read().splitlines())


def run_doors(directory, env):
    """The two start-up failures, one after the other: their statuses."""
    statuses = []
    for args in (["NOSUCH.SYS", "zembo.cfg"], []):
        statuses.append(subprocess.run([ZEMBO] + args, cwd=directory, env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       timeout=60).returncode)
    return statuses


def report_json(*files):
    out = subprocess.run([REPORT, "--json"] + list(files), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         timeout=60, env=dict(os.environ, LC_ALL="C"))
    assert out.returncode == 0, out.stderr
    assert out.stderr == b"", out.stderr
    return [json.loads(line) for line in out.stdout.decode("utf-8").splitlines()]


class ReportEndToEnd(unittest.TestCase):
    def directory(self):
        path = tempfile.mkdtemp(prefix="zembo-report-e2e-")
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def check_records(self, records, source):
        self.assertEqual([r["outcome"] for r in records], ["start-failed", "start-failed"], source)
        self.assertEqual(records[0]["cause"], MISSING, source)
        self.assertEqual(records[0]["sentence"], "The door could not start.", source)
        self.assertEqual(records[0]["drop"], "NOSUCH.SYS", source)
        self.assertEqual(records[1]["status"], "1", source)
        for r in records:
            self.assertIsNotNone(r["time"], source)
            self.assertEqual(r["time"][:10], time.strftime("%Y-%m-%d"), source)

    def test_rsyslog_files_of_each_form_are_read(self):
        rsyslogd = shutil.which("rsyslogd") or ("/usr/sbin/rsyslogd" if os.path.exists("/usr/sbin/rsyslogd")
                                                 else None)
        if rsyslogd is None:
            self.skipTest("rsyslogd is missing (Debian package rsyslog)")
        d = self.directory()
        forms = {"traditional": "RSYSLOG_TraditionalFileFormat", "iso": "RSYSLOG_FileFormat",
                 "rfc5424": "RSYSLOG_SyslogProtocol23Format"}
        socket_path = os.path.join(d, "log.socket")
        with open(os.path.join(d, "rsyslog.conf"), "w") as f:
            f.write('global(workDirectory="%s")\n' % d)
            f.write('module(load="imuxsock" SysSock.Use="off")\n')
            f.write('input(type="imuxsock" Socket="%s")\n' % socket_path)
            for name, template in forms.items():
                f.write('*.* action(type="omfile" file="%s/%s.log" template="%s")\n' % (d, name, template))
        daemon = subprocess.Popen([rsyslogd, "-n", "-f", os.path.join(d, "rsyslog.conf"), "-i",
                                   os.path.join(d, "rsyslogd.pid")],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop():
            daemon.send_signal(signal.SIGTERM)
            try:
                daemon.wait(10)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()
        self.addCleanup(stop)
        wait_for(lambda: os.path.exists(socket_path), 20, "rsyslogd's socket")
        # The sanitizer runtime need not come first: the preload library is the rig's.
        asan = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, LD_PRELOAD=SYSTEM_LOG_PRELOAD, ZEMBO_RIG_SYSTEM_LOG=socket_path,
                   ASAN_OPTIONS=(asan + ":" if asan else "") + "verify_asan_link_order=0")
        env.pop("ZEMBO_LOG", None)
        self.assertEqual(run_doors(d, env), [237, 1])
        for name in forms:
            path = os.path.join(d, name + ".log")
            wait_for(lambda: lines_in(path) >= 2, 20, "two records in " + path)
        for name in forms:
            self.check_records(report_json(os.path.join(d, name + ".log")), name)

    def test_a_rotated_gzipped_log_and_the_new_one(self):
        d = self.directory()
        log = os.path.join(d, "zembo.log")
        env = dict(os.environ, ZEMBO_LOG=log)
        self.assertEqual(run_doors(d, env), [237, 1])
        # As logrotate leaves it: the old records gzip'd, a new file beside.
        with open(log, "rb") as f, gzip.open(log + ".1.gz", "wb") as g:
            g.write(f.read())
        os.unlink(log)
        self.assertEqual(run_doors(d, env), [237, 1])
        old, new = report_json(log + ".1.gz"), report_json(log)
        self.check_records(old, "zembo.log.1.gz")
        self.check_records(new, "zembo.log")
        both = report_json(log + ".1.gz", log)
        self.assertEqual(len(both), 4)
        self.assertEqual([r["source"] for r in both],
                         [log + ".1.gz:1", log + ".1.gz:2", log + ":1", log + ":2"])


if __name__ == "__main__":
    ZEMBO, REPORT, SYSTEM_LOG_PRELOAD = (os.path.abspath(a) for a in sys.argv[1:4])
    testrun.main([sys.argv[0]] + (["-k", sys.argv[4]] if len(sys.argv) > 4 else []))
