"""End-to-end runs of the real door against the files a board really has:
a FIFO or a device where a drop file should be, links, a validation log
shared by every node, a signal or a file-size limit inside the write-back,
a file system without locks or extended attributes, and drop files owned
by the BBS's user with the door running as a user of its own, with an ACL,
an extended attribute or a second hard link (one table over the drop
file's kind, each row and kind a test of its own).

Under ctest the runs use the fast clock of tests/rig/ (ZEMBO_TEST_FAST_CLOCK):
they check what a run leaves behind, not its seconds.

    files_e2e_test.py ZEMBO MODEMSIM BOARD FILE_FAULTS_PRELOAD [TEST_NAME]

BOARD is zembo-board, which writes the board's drop files and configuration.

The runs that switch users need root; without it they are skipped with the
reason (and under CI=true a skip is a failure, as everywhere).
"""
import os
import re
import resource
import signal
import stat
import subprocess
import sys
import termios
import unittest

import callback_e2e_test as base
from callback_e2e_test import FAST

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import testrun  # noqa: E402

PRELOAD = None
SUCCESS = ["--caller-name", "John Smith", "--menu-keys", "DYY"] + FAST
# Users for the runs as a board has them: the BBS's user and group, and the
# door's own user, which is a member of the BBS's group; the sysop's group,
# which has no rights on the board.
BBS_UID, DOOR_UID, BBS_GID, DOOR_GID, SYSOP_GID = 64101, 64102, 64110, 64102, 64120
# Another user the board lets write a drop file by its ACL (a mail tosser).
MAILER_UID = 64103


def preload_env(fault):
    asan = os.environ.get("ASAN_OPTIONS", "")
    return {"LD_PRELOAD": PRELOAD, "ZEMBO_FILE_FAULT": fault,
            "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}


def as_the_door():
    os.setgroups([BBS_GID])
    os.setgid(DOOR_GID)
    os.setuid(DOOR_UID)


def as_a_door_set_group_id_to_the_bbs():
    """A door program installed set-group-id to the BBS's group and started
    by the sysop: its real group is the sysop's, which may not write the
    board's files; its effective group is the BBS's, which may."""
    os.setgroups([])
    os.setresgid(SYSOP_GID, BBS_GID, BBS_GID)
    os.setuid(DOOR_UID)


class FilesEndToEnd(base.BoardRun, unittest.TestCase):
    def board_files(self, *names):
        """The board's files made afresh, never written through what the last
        run left there (opening a FIFO to write waits for a reader): the
        bytes of the first."""
        for name in names + (("DORINFO1.DEF",) if "EXITINFO.BBS" in names else ()):
            if os.path.lexists(self.path(name)):
                os.remove(self.path(name))
        subprocess.run([base.BOARD, self.board] + list(names), check=True, stdout=subprocess.DEVNULL)
        with open(self.path(names[0]), "rb") as f:
            return f.read()

    def forget_last_run(self):
        """No validation log or call log from an earlier run of the test."""
        for name in ("ZEMBO.VAL", "zembo.log"):
            if os.path.lexists(self.path(name)):
                os.remove(self.path(name))

    def path(self, name):
        return os.path.join(self.board, name)

    def temporary_files(self):
        return [n for n in os.listdir(self.board) if n.startswith(".zembo-")]

    def local_text(self, run):
        """What the sysop's terminal showed, as text: the renderer places words
        with cursor moves, which become single blanks here."""
        text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b" ", run.console).decode("utf-8", "replace")
        return re.sub(r" +", " ", text)

    def assert_shown(self, run, line):
        text = self.local_text(run)
        self.assertTrue(line in text, "%r not on the sysop's screen; its last lines: %r" % (line, text[-600:]))

    def assert_terminal_restored(self, run):
        # The door put the sysop's terminal in raw mode; it must be cooked again.
        lflag = run.terminal[3]
        self.assertTrue(lflag & termios.ICANON and lflag & termios.ECHO, "terminal left raw")

    # Drop files and configurations that are no regular files.

    def test_a_fifo_or_a_device_as_drop_file_or_configuration(self):
        for kind in ("fifo", "device"):
            with self.subTest(drop_file=kind):
                self.board_files("zembo.cfg")
                self.replace_with(kind, "DOOR.SYS")
                run = self.run_door("DOOR.SYS", SUCCESS)
                self.assertEqual(run.status, 237)
                self.assert_shown(run, 'Cannot open "DOOR.SYS".')
            with self.subTest(configuration=kind):
                before = self.board_files("DOOR.SYS")
                self.replace_with(kind, "zembo.cfg")
                run = self.run_door("DOOR.SYS", SUCCESS)
                self.assertEqual(run.status, 0)
                self.assertIn("Cannot load configuration....", run.screen)
                self.assertEqual(run.file("DOOR.SYS"), before)

    def replace_with(self, kind, name):
        if os.path.lexists(self.path(name)):
            os.remove(self.path(name))
        if kind == "fifo":
            os.mkfifo(self.path(name))  # nobody ever writes it
        else:
            os.symlink("/dev/zero", self.path(name))  # never ends

    def device_node(self, name):
        try:
            os.mknod(self.path(name), stat.S_IFCHR | 0o666, os.makedev(1, 3))
        except PermissionError:
            self.skipTest("making a device node needs root")
        return self.path(name)

    def test_a_drop_file_link_to_a_device_node(self):
        node = self.device_node("modem")
        self.board_files("zembo.cfg")
        # A link that is there from the start is no drop file at all.
        os.symlink(node, self.path("DOOR.SYS"))
        run = self.run_door("DOOR.SYS", SUCCESS)
        self.assertEqual(run.status, 237)
        # One that the BBS puts there while the door runs is not written over.
        self.board_files("DOOR.SYS")

        def swap_at_hang_up(console):
            if b"Click!" in console and not os.path.islink(self.path("DOOR.SYS")):
                os.remove(self.path("DOOR.SYS"))
                os.symlink(node, self.path("DOOR.SYS"))

        run = self.run_door("DOOR.SYS", SUCCESS, watch=swap_at_hang_up)
        self.assertEqual(run.status, 0)
        self.assertTrue(stat.S_ISCHR(os.stat(node).st_mode), "the device node was replaced")
        self.assertTrue(os.path.islink(self.path("DOOR.SYS")))
        self.assert_shown(run, 'Cannot write back "DOOR.SYS": Not a regular file.')
        self.assertEqual(self.temporary_files(), [])

    def test_a_validation_log_link_to_a_shared_log_not_made_yet(self):
        shared = os.path.join(self.board, "shared")
        os.mkdir(shared)
        os.symlink(os.path.join("shared", "ZEMBO.VAL"), self.path("ZEMBO.VAL"))
        self.board_files("DOOR.SYS", "zembo.cfg")
        run = self.run_door("DOOR.SYS", SUCCESS)
        self.assertEqual(run.status, 0)
        self.assertTrue(os.path.islink(self.path("ZEMBO.VAL")))
        with open(os.path.join(shared, "ZEMBO.VAL"), "rb") as f:
            self.assertEqual(f.read(), b"John Smith, 416-736-1234\r\n")

    # Signals and limits inside the write-back.

    def test_a_signal_inside_the_write_back(self):
        before = self.board_files("DOOR.SYS", "zembo.cfg")
        run = self.run_door("DOOR.SYS", SUCCESS, env=preload_env("term-in-sync"))
        self.assertEqual(run.status, -15, "the door must die of the SIGTERM it got")
        self.assertEqual(self.temporary_files(), [])
        self.assertEqual(run.file("DOOR.SYS"), before)
        self.assert_terminal_restored(run)

    # A request to stop and the verified caller's two writes: the validation
    # line and the drop file's raised level stand together, or neither does.
    # The signals are landed by the preload in the flush of a write-back's
    # temporary file: the first write-back of a call-back gives the call-back
    # level, the second the verified caller's.

    def stop_in_write_back(self, write_back, times, flush="term-in-sync", **settings):
        """A whole call-back with SIGTERM sent times over in the flush of
        write-back number write_back (its temporary file's, or with flush
        term-in-directory-sync its directory's, once the file is in place);
        settings are the preload's other ZEMBO_FAULT_* values (STALL,
        NO_ALARM). The run, the drop file before it and the one record."""
        self.forget_last_run()
        before = self.board_files("DOOR.SYS", "zembo.cfg")
        env = dict(preload_env(flush), ZEMBO_FAULT_AT=str(write_back), ZEMBO_FAULT_TIMES=str(times),
                   ZEMBO_LOG=self.path("zembo.log"))
        env.update({"ZEMBO_FAULT_" + key: value for key, value in settings.items()})
        run = self.run_door("DOOR.SYS", SUCCESS, env=env)
        self.assertEqual(run.status, -signal.SIGTERM, self.local_text(run)[-600:])
        self.assertEqual(self.temporary_files(), [])
        self.assert_terminal_restored(run)
        records = self.log_lines()
        self.assertEqual(len(records), 1, records)
        for field in ("outcome=stopped", "signal=SIGTERM", "status=143"):
            self.assertIn(" " + field, records[0])
        return run, before, records[0]

    def test_a_request_to_stop_inside_the_success_waits_for_both_writes(self):
        for times in (1, 2):
            with self.subTest(signals=times):
                run, _, record = self.stop_in_write_back(2, times)
                self.assertEqual(self.door_sys_line(run, 15), "20")
                self.assertEqual(run.file("ZEMBO.VAL"), b"John Smith, 416-736-1234\r\n")
                self.assertIn(" level=5->20", record)

    def test_a_success_stalled_past_the_bound_of_a_stop_is_undone(self):
        # The flush never ends while the door runs: the door ends at the bound
        # of its ending, with neither the line nor the raised level.
        stall_over = self.path("stall-over")
        run, _, record = self.stop_in_write_back(2, 2, STALL=stall_over)
        self.assertFalse(os.path.exists(stall_over), "the door waited for the stalled flush")
        self.assertEqual(self.door_sys_line(run, 15), "10")
        self.assertFalse(run.file("ZEMBO.VAL"), "the validation line stayed without the raised level")
        self.assertIn(" level=5->10", record)

    def test_a_success_whose_drop_file_is_in_place_is_kept_past_the_bound(self):
        # The replacement renamed into place does the step: a stall after it
        # (the directory's flush) ends the door at the bound with both kept.
        stall_over = self.path("stall-over")
        run, _, record = self.stop_in_write_back(2, 2, "term-in-directory-sync", STALL=stall_over)
        self.assertFalse(os.path.exists(stall_over), "the door waited for the stalled flush")
        self.assertEqual(self.door_sys_line(run, 15), "20")
        self.assertEqual(run.file("ZEMBO.VAL"), b"John Smith, 416-736-1234\r\n")
        self.assertIn(" level=5->20", record)

    def test_a_second_request_to_stop_outside_the_success_ends_the_door_at_once(self):
        # No alarm serves the first request: only the second ends the door,
        # in the stalled flush of the call-back level's write-back.
        stall_over = self.path("stall-over")
        run, before, _ = self.stop_in_write_back(1, 2, STALL=stall_over, NO_ALARM="1")
        self.assertFalse(os.path.exists(stall_over), "the second request waited for the stalled flush")
        self.assertEqual(run.file("DOOR.SYS"), before)
        self.assertIsNone(run.file("ZEMBO.VAL"))

    def test_a_request_to_stop_as_the_terminal_turns_raw(self):
        # The door's signal handlers, and the keyboard's way back, are in
        # place before the terminal is made raw.
        for times in (1, 2):
            with self.subTest(signals=times):
                self.board_files("DOOR.SYS", "zembo.cfg")
                env = dict(preload_env("term-when-raw"), ZEMBO_FAULT_TIMES=str(times))
                run = self.run_door("DOOR.SYS", SUCCESS, env=env)
                self.assertEqual(run.status, -signal.SIGTERM)
                self.assert_terminal_restored(run)

    def test_a_file_size_limit(self):
        before = self.board_files("DOOR.SYS", "zembo.cfg")
        limit = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (200, 200))
        run = self.run_door("DOOR.SYS", SUCCESS, preexec_fn=limit)
        self.assertEqual(run.status, 101)
        self.assert_shown(run, 'Cannot write back "DOOR.SYS": File too large.')
        self.assert_shown(run, "Runtime error 101 at DOOR.SYS.")
        self.assertEqual(run.file("DOOR.SYS"), before)
        self.assertEqual(self.temporary_files(), [])
        self.assert_terminal_restored(run)

    def test_a_drop_file_whose_attributes_no_new_file_can_take(self):
        # Root could replace the file, but the temporary file takes none of
        # its attributes: the file is rewritten where it is, and keeps them.
        self.board_files("DOOR.SYS", "zembo.cfg")
        subprocess.run(["setfattr", "-n", "user.bbs.node", "-v", "1", self.path("DOOR.SYS")], check=True)
        before = os.stat(self.path("DOOR.SYS"))
        run = self.run_door("DOOR.SYS", SUCCESS, env=preload_env("no-attributes"))
        self.assertEqual(run.status, 0)
        self.assertEqual(self.door_sys_level(run), 20)
        self.assertEqual(os.stat(self.path("DOOR.SYS")).st_ino, before.st_ino, "replaced, not rewritten in place")
        self.assertEqual(os.getxattr(self.path("DOOR.SYS"), "user.bbs.node"), b"1")
        self.assertNotIn("Cannot write back", self.local_text(run))
        self.assertEqual(self.temporary_files(), [])

    def test_a_file_system_without_locks(self):
        # ENOLCK from NFS without its lock daemon, EOPNOTSUPP from a file
        # system without record locks.
        for fault in ("no-locks", "locks-unsupported"):
            with self.subTest(fault=fault):
                self.forget_last_run()
                self.board_files("DOOR.SYS", "zembo.cfg")
                env = dict(preload_env(fault), ZEMBO_LOG=self.path("zembo.log"))
                run = self.run_door("DOOR.SYS", SUCCESS, env=env)
                self.assertEqual(run.status, 0)
                self.assertIn("  D) Call 416-736-1234", run.screen)
                self.assertEqual(self.door_sys_line(run, 15), "20")
                self.assertEqual(run.file("ZEMBO.VAL"), b"John Smith, 416-736-1234\r\n")
                self.assertEqual(self.local_text(run).count("No file locking here"), 1,
                                 self.local_text(run)[-600:])
                warnings = [line for line in self.log_lines() if "event=warning" in line]
                self.assertEqual(len(warnings), 1, self.log_lines())
                self.assertIn("cannot lock", warnings[0])

    # The door as a user of its own, the drop file the BBS's.

    def board_as_the_bbs(self, directory_mode):
        if os.geteuid() != 0:
            self.skipTest("switching to the BBS's and the door's users needs root")
        os.chmod(os.path.dirname(self.board), 0o755)
        os.chown(self.board, BBS_UID, BBS_GID)
        os.chmod(self.board, directory_mode)

    def drop_file(self, name, owner, mode):
        """The board's files with the drop file name owned by owner in the
        BBS's group with mode: its bytes and its status."""
        data = self.board_files(name, "zembo.cfg")
        for made in (name, "DORINFO1.DEF") if name == "EXITINFO.BBS" else (name,):
            os.chown(self.path(made), owner if made == name else BBS_UID, BBS_GID)
            os.chmod(self.path(made), mode if made == name else 0o644)
        return data, os.stat(self.path(name))

    def bbs_can_write(self, name):
        probe = subprocess.run([sys.executable, "-c", "open(%r, 'r+b').close()" % self.path(name)],
                               preexec_fn=lambda: (os.setgroups([]), os.setgid(BBS_GID), os.setuid(BBS_UID)))
        return probe.returncode == 0

    def run_as_the_door(self, name):
        return self.run_door(name, SUCCESS, preexec_fn=as_the_door, env={"ZEMBO_LOG": self.path("zembo.log")})

    def log_lines(self):
        with open(self.path("zembo.log"), encoding="ascii") as f:
            return f.read().splitlines()

    def assert_left_alone(self, run, name, data, before, status):
        after = os.stat(self.path(name))
        self.assertEqual(run.status, status)
        self.assertEqual(run.file(name), data)
        self.assertEqual((after.st_ino, after.st_uid, after.st_gid, after.st_mode),
                         (before.st_ino, before.st_uid, before.st_gid, before.st_mode))
        self.assert_shown(run, 'Cannot write back "%s": Permission denied.' % name)
        # The record of the call says so, beside the outcome the dialogue gave.
        record = self.log_lines()[-1]
        self.assertIn("outcome=verified", record)
        self.assertIn('writeback=failed writeback_cause="%s: Permission denied"' % name, record)
        self.assertEqual(self.temporary_files(), [])

    def assert_written_in_place(self, run, name, before, level):
        after = os.stat(self.path(name))
        self.assertEqual(run.status, 0)
        self.assertEqual(level(run), 20)
        self.assertEqual((after.st_ino, after.st_uid, after.st_gid, after.st_mode),
                         (before.st_ino, before.st_uid, before.st_gid, before.st_mode))
        self.assertNotIn("Cannot write back", self.local_text(run))
        self.assertTrue(self.bbs_can_write(name), "the BBS can no longer write its drop file")
        self.assertEqual(self.temporary_files(), [])

    def assert_replaced_keeping_owner(self, run, name, before, level):
        """Replaced crash-safely (a new inode), with the old owner, group and
        mode."""
        after = os.stat(self.path(name))
        self.assertEqual(run.status, 0)
        self.assertEqual(level(run), 20)
        self.assertNotEqual(after.st_ino, before.st_ino, "rewritten in place, not replaced")
        self.assertEqual((after.st_uid, after.st_gid, after.st_mode), (before.st_uid, before.st_gid, before.st_mode))
        self.assertNotIn("Cannot write back", self.local_text(run))
        self.assertEqual(self.temporary_files(), [])

    def door_sys_level(self, run):
        return int(self.door_sys_line(run, 15))

    def exitinfo_level(self, run):
        record = run.file("EXITINFO.BBS")
        return record[691] | record[692] << 8

    def permission_case(self, case, kind):
        """One row of PERMISSIONS for one kind of drop file: the board made as
        the row says, the door run as it says, the file checked as it ends."""
        self.board_as_the_bbs(0o2775)
        data, before = self.drop_file(kind.name, case.owner, case.mode)
        if case.prepare:
            case.prepare(self, kind.name)
            before = os.stat(self.path(kind.name))
        if case.read_only_directory:
            os.chmod(self.board, 0o555)
        run = self.run_door(kind.name, SUCCESS, preexec_fn=RUNS_AS[case.runs_as],
                            env={"ZEMBO_LOG": self.path("zembo.log")})
        level = getattr(self, kind.level)
        if case.ends == "left alone":
            # What the caller is told stays; the file does not change.
            self.assertIn("Your security level has been increased.", run.screen)
            self.assert_left_alone(run, kind.name, data, before, kind.refused_status)
        elif case.ends == "in place":
            self.assert_written_in_place(run, kind.name, before, level)
        else:
            self.assert_replaced_keeping_owner(run, kind.name, before, level)
            self.assertTrue(self.bbs_can_write(kind.name), "the BBS can no longer write its drop file")
        if case.check:
            case.check(self, run, kind.name)

    # A second name, and what the file carries beside its mode.

    def link_a_second_name(self, name):
        os.link(self.path(name), self.path("SECOND." + name))

    def both_names_see_the_level(self, run, name):
        self.assertEqual(os.stat(self.path(name)).st_nlink, 2)
        with open(self.path("SECOND." + name), "rb") as f:
            self.assertEqual(f.read(), run.file(name))

    def test_a_node_directory_the_door_may_not_write(self):
        # ZEMBO.VAL cannot be made there: the drop file still gets the level,
        # the sysop's screen and the record say the line is missing, and the
        # caller is told what he always is.
        self.board_as_the_bbs(0o2775)
        _, before = self.drop_file("DOOR.SYS", BBS_UID, 0o666)
        fd = os.open(self.path("zembo.log"), os.O_CREAT | os.O_WRONLY, 0o640)
        os.fchown(fd, DOOR_UID, DOOR_GID)
        os.close(fd)
        os.chmod(self.board, 0o555)
        run = self.run_as_the_door("DOOR.SYS")
        self.assert_written_in_place(run, "DOOR.SYS", before, self.door_sys_level)
        self.assertIsNone(run.file("ZEMBO.VAL"))
        self.assertEqual(self.local_text(run).count("Cannot write the validation line"), 1)
        self.assert_shown(run, 'Cannot write the validation line to "ZEMBO.VAL": Permission denied.')
        self.assertIn("Great, you got it!", run.screen)
        self.assertIn("Your security level has been increased.", run.screen)
        self.assertNotIn("validation line", run.screen)
        records = [line for line in self.log_lines() if "event=warning" not in line]
        self.assertEqual(len(records), 1, records)
        self.assertIn(" outcome=verified", records[0])
        self.assertIn(' validation=failed validation_cause="ZEMBO.VAL: Permission denied"', records[0])

    def give_an_acl_and_an_attribute(self, name):
        subprocess.run(["setfacl", "-m", "user:%d:rw" % MAILER_UID, self.path(name)], check=True)
        subprocess.run(["setfattr", "-n", "user.bbs.node", "-v", "1", self.path(name)], check=True)

    def acl_and_attribute_kept(self, run, name):
        acl = subprocess.run(["getfacl", "--numeric", "--omit-header", self.path(name)], check=True,
                             capture_output=True, text=True).stdout
        self.assertIn("user:%d:rw-" % MAILER_UID, acl.splitlines())
        attribute = subprocess.run(["getfattr", "--only-values", "-n", "user.bbs.node", self.path(name)],
                                   capture_output=True, text=True)
        self.assertEqual((attribute.returncode, attribute.stdout), (0, "1"), attribute.stderr)


class Permissions:
    """One way a board keeps its drop file: who owns it and its mode (in the
    BBS's group, in a 2775 directory of the BBS's), whether the directory
    is then made read-only, who the door runs as, and how the write-back
    must end: "left alone", "in place" or "replaced" (crash-safely, keeping
    owner, group and mode). prepare(test, name) does more to the file
    before the run; check(test, run, name) looks at more afterwards."""

    def __init__(self, name, owner, mode, runs_as, ends, read_only_directory=False, prepare=None, check=None):
        self.name, self.owner, self.mode, self.runs_as, self.ends = name, owner, mode, runs_as, ends
        self.read_only_directory, self.prepare, self.check = read_only_directory, prepare, check


class Kind:
    def __init__(self, name, level, refused_status):
        # level: the method of FilesEndToEnd that reads the level from a
        # run; refused_status: the door's status when it may not write it.
        self.name, self.level, self.refused_status = name, level, refused_status


KINDS = {"door_sys": Kind("DOOR.SYS", "door_sys_level", 0),
         "exitinfo": Kind("EXITINFO.BBS", "exitinfo_level", 240)}
RUNS_AS = {"root": None, "the door": as_the_door, "a door set-group-id to the bbs": as_a_door_set_group_id_to_the_bbs}
PERMISSIONS = [
    Permissions("bbs_0644_in_group_writable_directory", BBS_UID, 0o644, "the door", "left alone"),
    Permissions("bbs_0664_in_group_writable_directory", BBS_UID, 0o664, "the door", "in place"),
    Permissions("door_owned_read_only", DOOR_UID, 0o444, "the door", "left alone"),
    Permissions("0666_in_read_only_directory", BBS_UID, 0o666, "the door", "in place", read_only_directory=True),
    # Asked by the effective ids, as the open itself is judged: the real
    # ones (the sysop's) may not write the file.
    Permissions("0664_for_a_door_set_group_id_to_the_bbs", BBS_UID, 0o664, "a door set-group-id to the bbs",
                "in place"),
    # Where the replacement can carry the old owner and group, the crash-safe
    # replace stays, and owner, group and mode are the old ones.
    Permissions("replaced_crash_safely_by_root", BBS_UID, 0o640, "root", "replaced"),
    Permissions("replaced_crash_safely_by_the_owner_in_the_files_group", DOOR_UID, 0o664, "the door", "replaced"),
    # ... and so are the ACL (another user may write the file) and the
    # attributes the file carries.
    Permissions("replaced_by_root_keeping_acl_and_attribute", BBS_UID, 0o640, "root", "replaced",
                prepare=FilesEndToEnd.give_an_acl_and_an_attribute, check=FilesEndToEnd.acl_and_attribute_kept),
    # A file with a second name is rewritten where it is, so both names see
    # the new level.
    Permissions("second_hard_link_rewritten_in_place_by_root", BBS_UID, 0o640, "root", "in place",
                prepare=FilesEndToEnd.link_a_second_name, check=FilesEndToEnd.both_names_see_the_level),
]


def add_permission_tests():
    """test_<row>_<kind> for every row of PERMISSIONS and kind of drop file:
    each its own ctest test, so they run side by side."""
    for case in PERMISSIONS:
        for slug, kind in KINDS.items():
            def test(self, case=case, kind=kind):
                self.permission_case(case, kind)
            test.__name__ = "test_%s_%s" % (case.name, slug)
            setattr(FilesEndToEnd, test.__name__, test)


add_permission_tests()


if __name__ == "__main__":
    testrun.list_tests_when_asked()
    base.ZEMBO, base.MODEMSIM, base.BOARD, PRELOAD = (os.path.abspath(a) for a in sys.argv[1:5])
    testrun.main([sys.argv[0]] + (["-k", testrun.only(sys.argv[5])] if len(sys.argv) > 5 else []))
