#!/usr/bin/env python3
"""Every example the manual pages (doc/*.1) and the README show, run as
printed: the blocks are read from the pages' own source, each run several
times over, so that an example that only works when its steps happen to
come in time fails here.

    examples_test.py SOURCE_DIR BUILD_DIR test_NAME
    examples_test.py --list-tests

Each page's examples are run RUNS times, each run a test of its own
(test_PAGE_examples_run_N), so that the runs go side by side, each in a
root and network of its own: one run is every block of the page once, the
blocks side by side.

Which blocks are examples, and how each is run, the source says: a roff
page's example is an .EX ... .EE block, the README's a ```sh block, and
the line just before each names how it is run:

    .\\" example: run [line=tty|line=stdin|line=rfc2217:PORT] [status=N]
                      [verified=no] [file=PATH] [terminal=GROUP:N]
    .\\" example: run by TEST      (another test runs it: the name is checked)
    .\\" example: not run: REASON
    <!-- example: ... -->         (the same, in the README)

A block that is run is run by bash as a sysop who has installed the package
runs it: in a root of its own (the machine's own files seen through an
overlay, so that /bbs, /etc, /var/log, /run and /usr are the test's to
write, with the build's `cmake --install --prefix /usr` in it), in a network
of its own (so fixed ports meet nothing else), from /bbs/node1, which holds
a DOOR.SYS for John Smith on COM1 and zembo.cfg (also in /bbs), with NODE
and NODEDIR naming it as a BBS's batch file has them. The modem it needs is
the simulated line: line=tty serves zembo-modemsim --door-tty's modem on
/dev/ttyS0 (the pseudo-terminal mounted there, the rig's preload in
LD_PRELOAD), line=stdin the same on the block's standard input, and
line=rfc2217:PORT zembo-modemsim --door-port PORT. Its scripted caller
answers, so a run passes when the block ends with status (0 unless given)
and, unless verified=no, the caller's line is in ZEMBO.VAL. Blocks of one
terminal=GROUP are the terminals of one session, started in order: the
first, a line, until it has printed its ports; the second, the caller's
telnet, on a pseudo-terminal that this test types into as the caller;
then the door. Runs of a sanitized build have verify_asan_link_order=0 in
ASAN_OPTIONS, which its door needs behind the rig's preload.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools"))
import testrun  # noqa: E402
from telnet_client import OnPty  # noqa: E402

SOURCE = BUILD = None
RUNS = 3  # each block, in as many runs, which are tests of their own
RUN_LIMIT_S = 150  # far above a whole call-back's own waits
INSIDE = "ZEMBO_EXAMPLES_INSIDE"


class Block:
    def __init__(self, doc, line, marker, text):
        self.doc, self.line, self.marker, self.text = doc, line, marker, text
        self.how, self.options, self.reason = None, {}, None
        words = (marker or "").split()
        if words[:2] == ["not", "run:"] and len(words) > 2:
            self.how, self.reason = "not run", " ".join(words[2:])
        elif words[:2] == ["run", "by"] and len(words) == 3:
            self.how, self.reason = "run by", words[2]
        elif words[:1] == ["run"] and all("=" in w for w in words[1:]):
            self.how = "run"
            self.options = dict(w.split("=", 1) for w in words[1:])

    def __repr__(self):
        return "%s:%d" % (self.doc, self.line)


ROFF_ESCAPES = {"\\e": "\\", "\\-": "-", "\\&": "", "\\(aq": "'", "\\(dq": '"'}


def roff_text(line):
    """A line of an .EX block as the page shows it; an escape this does not
    know is an error, so nothing is run other than as printed."""
    out, i = "", 0
    while i < len(line):
        for escape, shown in ROFF_ESCAPES.items():
            if line.startswith(escape, i):
                out += shown
                i += len(escape)
                break
        else:
            if line[i] == "\\":
                raise ValueError("an escape the examples test does not read: %r" % line)
            out += line[i]
            i += 1
    return out


def blocks_of(doc):
    """The example blocks of one page, each with the marker line before it."""
    with open(os.path.join(SOURCE, doc), encoding="utf-8") as f:
        lines = f.read().split("\n")
    roff = not doc.endswith(".md")
    opening, closing = (".EX", ".EE") if roff else ("```sh", "```")
    marker_form = r'^\.\\" example: (.*)$' if roff else r"^<!-- example: (.*) -->$"
    found, i = [], 0
    while i < len(lines):
        if lines[i] == opening:
            marker = re.match(marker_form, lines[i - 1]) if i else None
            end = lines.index(closing, i + 1)
            body = lines[i + 1:end]
            text = "\n".join(roff_text(l) for l in body) if roff else "\n".join(body)
            found.append(Block(doc, i + 1, marker and marker.group(1), text + "\n"))
            i = end
        i += 1
    return found


def pages():
    """Every manual page of doc/, and the README."""
    return sorted("doc/" + name for name in os.listdir(os.path.join(SOURCE, "doc")) if name.endswith(".1")) \
        + ["README.md"]


def page_test(doc, run=1):
    """The name of the test that makes run (1 to RUNS) of doc's examples."""
    return "test_%s_examples_run_%d" % (re.sub(r"\W", "_", os.path.basename(doc).lower().replace(".md", "")), run)


def every_block():
    return [b for doc in pages() for b in blocks_of(doc)]


# ------------------------------------------------------------ the root


def sh(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Root:
    """A root of the run's own: the machine's files through an overlay, the
    machine's other file systems bound in, /run and /var/log empty, the build
    installed in /usr, the board in /bbs."""
    count = 0
    lock = threading.Lock()

    def __init__(self):
        with Root.lock:
            Root.count += 1
            base = "/mnt/%d" % Root.count
        self.path = base + "/root"
        for d in ("upper", "work", "root"):
            os.makedirs(os.path.join(base, d))
        sh("mount", "-t", "overlay", "overlay", "-o",
           "lowerdir=/,upperdir=%s/upper,workdir=%s/work" % (base, base), self.path)
        for target in self.other_mounts() | {"/dev", "/proc", "/sys", "/tmp"}:
            if os.path.isdir(self.path + target):
                sh("mount", "--rbind", target, self.path + target)
        for fresh in ("/run", "/var/log"):
            sh("mount", "-t", "tmpfs", "zembo-examples", self.path + fresh)
        os.makedirs(self.path + "/run/lock", mode=0o1777)
        os.chmod(self.path + "/run/lock", 0o1777)
        self.run_quietly(["cmake", "--install", BUILD, "--prefix", "/usr"])
        os.makedirs(self.path + "/bbs/node1")
        board = os.path.join(BUILD, "tools", "zembo-board")
        self.run_quietly([board, "/bbs/node1", "title=Example board", "DOOR.SYS", "zembo.cfg"])
        self.run_quietly([board, "/bbs", "title=Example board", "zembo.cfg"])

    @staticmethod
    def other_mounts():
        """The file systems mounted on the machine's root, but for those in
        /mnt (where the roots are) and /run (each root has its own)."""
        with open("/proc/self/mountinfo") as f:
            table = [line.split() for line in f]
        root_id = next(fields[0] for fields in table if fields[4] == "/")
        return {fields[4] for fields in table if fields[1] == root_id and fields[4] != "/"
                and not any(fields[4] == d or fields[4].startswith(d + "/") for d in ("/mnt", "/run"))}

    def enter(self, cwd, new_session=True):
        """What a child runs before its exec: into the root, at cwd, and
        in a session of its own, so that it and all it starts end together."""
        def child():
            os.chroot(self.path)
            os.chdir(cwd)
            if new_session:
                os.setsid()
        return child

    def run_quietly(self, args):
        done = subprocess.run(args, preexec_fn=self.enter("/"), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            raise AssertionError("%s: %s" % (" ".join(args), done.stdout))

    def file(self, path):
        try:
            with open(self.path + path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def close(self):
        subprocess.run(["umount", "-R", "-l", self.path], stderr=subprocess.DEVNULL)


def environment(extra=None):
    env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME": "/root",
           "LANG": "C.UTF-8", "TERM": "dumb", "NODE": "/bbs/node1", "NODEDIR": "/bbs/node1",
           # The records of the runs stay out of the machine's own system log.
           "ZEMBO_LOG": "none"}
    if "UBSAN_OPTIONS" in os.environ:
        env["UBSAN_OPTIONS"] = os.environ["UBSAN_OPTIONS"]
    # A sanitized build's door run with the rig's preload in front of the
    # sanitizer's runtime, as zembo-modemsim(1) says it needs.
    asan = os.environ.get("ASAN_OPTIONS")
    env["ASAN_OPTIONS"] = (asan + ":" if asan else "") + "verify_asan_link_order=0"
    env.update(extra or {})
    return env


class Line:
    """The simulated line a block's modem is, started in the root."""

    def __init__(self, root, how):
        self.root, self.env, self.stdin = root, {}, subprocess.DEVNULL
        args = ["zembo-modemsim", "--door-port", how.split(":")[1]] if how.startswith("rfc2217:") \
            else ["zembo-modemsim", "--door-tty"]
        self.proc = subprocess.Popen(args, preexec_fn=root.enter("/"), env=environment(),
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        printed = {}
        wanted = {"door-port"} if how.startswith("rfc2217:") else {"door-tty", "modem-lines", "preload"}
        while not wanted <= printed.keys():
            words = self.proc.stdout.readline().split()
            if not words:
                raise AssertionError("zembo-modemsim %s did not start: %s" % (how, self.proc.stderr.read()))
            printed[words[0]] = words[1]
        if how in ("tty", "stdin"):
            # The modem on the first serial port, as a sysop's is.
            sh("mount", "--bind", root.path + printed["door-tty"], root.path + "/dev/ttyS0")
            self.env = {"LD_PRELOAD": printed["preload"], "ZEMBO_RIG_TTY": "/dev/ttyS0",
                        "ZEMBO_RIG_LINES": printed["modem-lines"]}
        if how == "stdin":
            self.stdin = open(root.path + "/dev/ttyS0", "rb+", buffering=0)

    def close(self):
        if self.stdin is not subprocess.DEVNULL:
            self.stdin.close()
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


def run_block(root, block, env=None, stdin=subprocess.DEVNULL, **popen):
    """The block started by bash in the root, from /bbs/node1."""
    return subprocess.Popen(["bash", "-c", block.text], preexec_fn=root.enter("/bbs/node1"),
                            env=environment(env), stdin=stdin, **popen)


def outcome(test, root, block, status, output):
    """Fails test unless the run of block ended as its marker says."""
    said = "%r ended with %s; it printed:\n%s" % (block, status, output)
    test.assertEqual(status, int(block.options.get("status", "0")), said)
    if block.options.get("verified", "yes") == "yes":
        test.assertIn(b"John Smith, ", root.file("/bbs/node1/ZEMBO.VAL") or b"", said)
    if "file" in block.options:
        test.assertTrue(root.file(block.options["file"]), "%r left no %s" % (block, block.options["file"]))


def end_session(proc):
    """Ends what is left of the session proc leads, and reaps proc."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


def run_alone(test, block):
    root = Root()
    line = None
    try:
        if "line" in block.options:
            line = Line(root, block.options["line"])
        with tempfile.TemporaryFile() as output:
            proc = run_block(root, block, line.env if line else None, line.stdin if line else subprocess.DEVNULL,
                             stdout=output, stderr=subprocess.STDOUT)
            try:
                status = proc.wait(RUN_LIMIT_S)
            except subprocess.TimeoutExpired:
                status = "no end within %d s" % RUN_LIMIT_S
            # What the block left running in the background ends with it.
            end_session(proc)
            output.seek(0)
            outcome(test, root, block, status, output.read().decode(errors="replace"))
    finally:
        if line:
            line.close()
        root.close()


def on_screen(root, block):
    """The block on a pseudo-terminal of its own, as a person at a terminal
    runs it: what it shows is read back, keys are typed in."""
    def child():
        root.enter("/bbs/node1", new_session=False)()  # pty.fork made the session
        os.execve("/bin/bash", ["bash", "-c", block.text], environment({"TERM": "xterm"}))
    return OnPty(child)


def run_terminals(test, blocks):
    """The terminals of one session: a line, the caller's telnet, the door."""
    test.assertEqual(len(blocks), 3, blocks)
    line_block, caller_block, door_block = blocks
    root = Root()
    line = caller = door = None
    try:
        line = run_block(root, line_block, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        printed = [line.stdout.readline() for _ in range(2)]
        test.assertTrue(all(printed), "%r printed %r" % (line_block, printed))
        caller = on_screen(root, caller_block)
        test.assertTrue(caller.read_until(b"Escape character is", 10), "%r: %r" % (caller_block, caller.seen))
        output = tempfile.TemporaryFile()
        door = run_block(root, door_block, stdout=output, stderr=subprocess.STDOUT)
        for prompt, keys in ((b"Choice: ", b"D"), (b"? ", b"Y"), (b"? ", b"Y"),
                             (b"\r\nRING\r\n", b"ATA\r"), (b"NAME for verification: ", b"John Smith\r")):
            test.assertTrue(caller.read_until(prompt, 90), "no %r; the caller saw %r" % (prompt, caller.seen))
            caller.type(keys)
        try:
            status = door.wait(RUN_LIMIT_S)
        except subprocess.TimeoutExpired:
            status = "no end within %d s" % RUN_LIMIT_S
        output.seek(0)
        outcome(test, root, door_block, status, output.read().decode(errors="replace"))
        output.close()
    finally:
        for proc in (door, line):
            if proc:
                end_session(proc)
        if line:
            line.stdout.close()
        if caller:
            caller.close()
        root.close()


def run_page(test, doc, run):
    """Every block of doc that is run, once (this is run number run), the
    blocks side by side; each failure is kept and reported with its block."""
    page = blocks_of(doc)
    groups = {}
    for block in page:
        if block.how == "run":
            terminal = block.options.get("terminal")
            key = "terminals " + terminal.split(":")[0] if terminal else repr(block)
            groups.setdefault(key, []).append(block)
    test.assertTrue(groups, "%s shows no example that is run" % doc)
    failures = []

    def runs(blocks):
        try:
            if len(blocks) == 1 and "terminal" not in blocks[0].options:
                run_alone(test, blocks[0])
            else:
                run_terminals(test, sorted(blocks, key=lambda b: b.options["terminal"]))
        except Exception as failure:  # noqa: B902 (a harness fault fails the test too)
            failures.append("run %d of %s: %s: %s" % (run, blocks, type(failure).__name__, failure))
    threads = [threading.Thread(target=runs, args=(blocks,)) for blocks in groups.values()]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        test.fail("%d of the runs failed:\n\n%s" % (len(failures), "\n\n".join(failures)))


class Examples(unittest.TestCase):
    def test_every_block_says_how_it_is_run(self):
        blocks = every_block()
        for doc in ("doc/zembo.1", "doc/zembo-modemsim.1", "README.md"):
            self.assertTrue([b for b in blocks if b.doc == doc], "%s shows no example" % doc)
        # A page with examples to run has a test here that runs them.
        for doc in {b.doc for b in blocks if b.how == "run"}:
            for run in range(1, RUNS + 1):
                self.assertTrue(hasattr(self, page_test(doc, run)),
                                "%s: no %s runs its examples" % (doc, page_test(doc, run)))
        unmarked = [b for b in blocks if b.how is None]
        self.assertEqual(unmarked, [], "blocks without a readable example: line before them")
        sources = ""
        for top, _, files in os.walk(os.path.join(SOURCE, "tests")):
            for name in files:
                if name.endswith((".cpp", ".py")):
                    with open(os.path.join(top, name), encoding="utf-8", errors="replace") as f:
                        sources += f.read()
        for b in blocks:
            if b.how == "run by":
                suite, _, name = b.reason.partition(".")
                self.assertRegex(sources, r"TEST(_F)?\(%s, %s\)|def %s\(" % (suite, name, b.reason),
                                 "%r: no test %s" % (b, b.reason))
            for key in b.options:
                self.assertIn(key, ("line", "status", "verified", "file", "terminal"), b)



def page_runs(doc):
    """Adds to Examples the RUNS tests of doc's examples."""
    for run in range(1, RUNS + 1):
        setattr(Examples, page_test(doc, run), lambda self, run=run: run_page(self, doc, run))


for _doc in ("doc/zembo.1", "doc/zembo-modemsim.1", "README.md"):
    page_runs(_doc)


def inside_a_namespace():
    """Runs this program again in a mount and network namespace of its own
    (as root, or as root of a user namespace), with its loopback up and a
    tmpfs on /mnt for the roots; ends with 77 when neither can be made."""
    for unshare in (["unshare", "--mount", "--net", "--propagation", "private"],
                    ["unshare", "--user", "--map-root-user", "--mount", "--net", "--propagation", "private"]):
        if subprocess.run(unshare + ["true"], stderr=subprocess.DEVNULL).returncode == 0:
            os.execvpe(unshare[0], unshare + ["bash", "-c",
                                              'ip link set lo up && mount -t tmpfs zembo-examples /mnt && exec "$@"',
                                              "_", sys.executable] + sys.argv, dict(os.environ, **{INSIDE: "1"}))
    testrun.end_skipped([(sys.argv[0], "no mount and network namespace can be made here (unshare)")])


if __name__ == "__main__":
    testrun.list_tests_when_asked()
    SOURCE, BUILD = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if sys.argv[3:] != ["test_every_block_says_how_it_is_run"] and os.environ.get(INSIDE) != "1":
        inside_a_namespace()
    testrun.main(sys.argv[:1] + (["-k", sys.argv[3]] if len(sys.argv) > 3 else []))
