# Sourced by the shell tests: how one ends when something it needs is missing.
# Outside CI it skips (status 77, which ctest reports as skipped); under
# CI=true the machine must have everything the tests use, so it fails there.

# need_program PROGRAM PACKAGE: ends the test unless PROGRAM is on PATH.
need_program() {
  command -v "$1" > /dev/null && return 0
  if [[ ${CI:-} == true || ${CI:-} == 1 ]]; then
    echo "FAILED under CI=true, where a test that cannot run is a failure: $(basename "$0"): $1 is missing (Debian package $2)"
    exit 1
  fi
  echo "skipped here (CI is not set): $(basename "$0"): $1 is missing (Debian package $2)"
  exit 77
}
