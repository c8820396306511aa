#!/usr/bin/env bash
# What a skip means, for each kind of test: outside CI a test that cannot
# run here skips; under CI=true it fails and is named. Shown with the tools
# really hidden: ser2net off the PATH and the sample drop files' folder
# named where there is none for GoogleTest tests, pyserial made unimportable
# for a Python one; and tests/run's closing line counting both ways on a
# ctest project of its own.
#   ci_skip_test.sh BUILD_DIR PYTHON3
set -uo pipefail
build=$(realpath "$1")
python=$2
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
check() {  # check WHAT COMMAND...: the command must succeed
  local what=$1
  shift
  "$@" || { echo "FAILED: $what"; failed=1; }
}

# PATH without any folder that holds ser2net.
path=
IFS=: read -ra dirs <<<"$PATH"
for d in "${dirs[@]}"; do [[ -x $d/ser2net ]] || path+=${path:+:}$d; done
test=Rfc2217Test.AgainstSer2netServingAPseudoTerminal
PATH=$path CI=true "$build/tests/zembo_tests" --gtest_filter=$test > "$scratch/ci.out" 2>&1
check "GoogleTest under CI=true ends in failure" test $? -ne 0
check "and says why" grep -q "Under CI=true a test that cannot run here fails" "$scratch/ci.out"
check "and names the test" grep -q "^\[  FAILED  \] $test" "$scratch/ci.out"
PATH=$path env -u CI "$build/tests/zembo_tests" --gtest_filter=$test > "$scratch/plain.out" 2>&1
check "GoogleTest outside CI skips" test $? -eq 0
check "and names the test" grep -q "^\[  SKIPPED \] $test" "$scratch/plain.out"

# The sample drop files' folder named where there is none.
samples=DropFileSamples.TheStandardDorinfo
export ZEMBO_SAMPLES_DIR=$scratch/no-samples
CI=true "$build/tests/zembo_tests" --gtest_filter=$samples > "$scratch/ci.out" 2>&1
check "the samples missing under CI=true end in failure" test $? -ne 0
check "naming the test" grep -q "^\[  FAILED  \] $samples" "$scratch/ci.out"
env -u CI "$build/tests/zembo_tests" --gtest_filter=$samples > "$scratch/plain.out" 2>&1
unset ZEMBO_SAMPLES_DIR
check "the samples missing outside CI skip" grep -q "^\[  SKIPPED \] $samples" "$scratch/plain.out"

# A module of that name that cannot be imported, first on the path.
mkdir -p "$scratch/hidden"
echo 'raise ImportError("hidden by the test")' > "$scratch/hidden/serial.py"
modemsim_test="$here/tools/zembo_modemsim_test.py"
PYTHONPATH=$scratch/hidden CI=true "$python" "$modemsim_test" "$build/tools/zembo-modemsim" > "$scratch/py.out" 2>&1
check "Python under CI=true ends with 1" test $? -eq 1
check "and names the program and the package" grep -q "FAILED under CI=true.*zembo_modemsim_test.py.*python3-serial" "$scratch/py.out"
PYTHONPATH=$scratch/hidden env -u CI "$python" "$modemsim_test" "$build/tools/zembo-modemsim" > "$scratch/py.out" 2>&1
check "Python outside CI ends with 77 (skipped)" test $? -eq 77

# tests/run on a project with one test that passes and one that skips.
mkdir -p "$scratch/project"
cat > "$scratch/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(skips NONE)
enable_testing()
add_subdirectory(tests)
CMAKE
mkdir -p "$scratch/project/tests"
cat > "$scratch/project/tests/CMakeLists.txt" <<'CMAKE'
add_test(NAME passes COMMAND true)
add_test(NAME needs_a_tool COMMAND sh -c "exit 77")
set_tests_properties(needs_a_tool PROPERTIES SKIP_RETURN_CODE 77)
CMAKE
cmake -S "$scratch/project" -B "$scratch/project/build" > /dev/null
unset ZEMBO_TESTS_LEFT_OUT
env -u CI "$here/run" "$scratch/project/build" 1 > "$scratch/run.out" 2>&1
check "tests/run outside CI passes" test $? -eq 0
check "counting the skip" grep -q "^tests: 1 passed, 0 failed, 1 skipped$" "$scratch/run.out"
CI=true "$here/run" "$scratch/project/build" 1 > "$scratch/run.out" 2>&1
check "tests/run under CI=true fails" test $? -ne 0
check "naming the test that skipped" grep -q "needs_a_tool (Skipped)" "$scratch/run.out"
# A test whose data is not here, left out by name: not run, and said.
ZEMBO_TESTS_LEFT_OUT='^needs_a' CI=true "$here/run" "$scratch/project/build" 1 > "$scratch/run.out" 2>&1
check "tests/run under CI=true passes with the test left out" test $? -eq 0
check "and says what it left out" grep -q "^tests: 1 passed, 0 failed, 0 skipped (left out: ^needs_a)$" "$scratch/run.out"

((failed == 0)) && echo "skips: outside CI skipped, under CI=true failed and named"
exit $failed
