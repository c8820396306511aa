"""How the Python tests end. A test that cannot run here (a Debian package
it needs is missing) skips, and the program ends with 77, which ctest reports
as skipped. Under CI=true the machine must have everything the tests use, so
a skip is a failure there: the test is named and the program ends with 1."""

import importlib
import os
import sys
import unittest

SKIPPED = 77


def under_ci():
    return os.environ.get("CI", "") in ("true", "1")


def end_skipped(skips):
    """Ends the process for tests that could not run: (name, reason) pairs."""
    ci = under_ci()
    for name, reason in skips:
        print("%s: %s: %s" % ("FAILED under CI=true, where a test that cannot run is a failure" if ci
                              else "skipped here (CI is not set)", name, reason))
    sys.stdout.flush()
    sys.exit(1 if ci else SKIPPED)


def need_module(name, package):
    """The module, imported; without it none of the program's tests can run."""
    try:
        return importlib.import_module(name)
    except ImportError:
        end_skipped([(os.path.basename(sys.argv[0]),
                      "the Python module %s is missing (Debian package %s)" % (name, package))])


def list_tests_when_asked():
    """With --list-tests as its only argument, the program prints the name of
    each test it defines (test_ functions made from a table included), one a
    line, and ends: how the build finds them, so that each is a ctest test
    of its own."""
    if sys.argv[1:] != ["--list-tests"]:
        return
    module = sys.modules["__main__"]
    loader = unittest.TestLoader()
    names = set()
    for value in vars(module).values():
        if isinstance(value, type) and issubclass(value, unittest.TestCase):
            names.update(loader.getTestCaseNames(value))
    print("\n".join(sorted(names)))
    sys.exit(0)


def only(name):
    """The -k pattern for unittest that selects the test name alone, not every
    test whose name holds it."""
    return "*." + name


def main(argv):
    """Runs the program's unittest cases (argv as unittest.main takes it) and
    ends the process: 0 all passed, 1 a failure, 77 a skip outside CI."""
    result = unittest.main(argv=argv, exit=False, verbosity=2).result
    if not result.wasSuccessful():
        sys.exit(1)
    if result.skipped:
        end_skipped([(test.id(), reason) for test, reason in result.skipped])
    sys.exit(0)
