# Everything from a fresh clone: `make demo` runs a whole call-back on the
# simulated modem line, `make test` builds everything and runs every test,
# `make bench` measures what waiting, sending and starting cost (never part
# of `make test` or CI).
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)
# The tests mostly wait on real clocks (a call-back's own seconds, a
# minute's silence), not on the processor: ctest runs two per job.
TEST_JOBS ?= $(shell echo $$((2 * $(JOBS))))
# `make fuzz`: the libFuzzer targets (clang), each run FUZZ_SECONDS.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 300

PREFIX ?= /usr/local

.PHONY: all build programs test fuzz demo demo-interactive install package bench clean

# The benchmarks build optimised in a directory of their own. GCC 12 at -O3
# reports a false -Wrestrict inside std::string concatenation, which stays a
# warning there.
BENCH_BUILD ?= build-bench
BENCH_RUNS ?= 5
BENCH_FLAGS ?= -DCMAKE_BUILD_TYPE=Release -DZEMBO_BENCH=ON -DZEMBO_TESTS=OFF -DCMAKE_CXX_FLAGS=-Wno-error=restrict

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

test: build
	tests/run $(BUILD) $(TEST_JOBS)

$(FUZZ_BUILD)/CMakeCache.txt:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DZEMBO_FUZZ=ON -DZEMBO_TESTS=OFF

fuzz: $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j$(JOBS)
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# What install, package and the demo need, without the tests.
programs: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target zembo_programs zembo-board

# A scripted caller does everything; demo-interactive makes you the caller.
demo: programs
	tools/demo.sh $(BUILD)

demo-interactive: programs
	tools/demo.sh $(BUILD) interactive

install: programs
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

package: programs
	cd $(BUILD) && cpack -G DEB

bench:
	cmake -S . -B $(BENCH_BUILD) $(BENCH_FLAGS)
	cmake --build $(BENCH_BUILD) -j$(JOBS)
	python3 bench/run_bench.py $(BENCH_BUILD) --runs $(BENCH_RUNS) --csv $(BENCH_BUILD)/bench.csv

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
