# Everything from a fresh clone: `make demo` runs a whole call-back on the
# simulated modem line, `make test` builds everything and runs every test,
# `make bench` measures what waiting, sending and starting cost (never part
# of `make test` or CI).
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

# The benchmarks build optimised in a directory of their own. GCC 12 at -O3
# reports a false -Wrestrict inside std::string concatenation, which stays a
# warning there.
BENCH_BUILD ?= build-bench
BENCH_RUNS ?= 5
BENCH_FLAGS ?= -DCMAKE_BUILD_TYPE=Release -DZEMBO_BENCH=ON -DZEMBO_TESTS=OFF -DCMAKE_CXX_FLAGS=-Wno-error=restrict

.PHONY: all build test demo bench clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) --no-tests=error

demo:
	@echo "make demo arrives with the simulated modem line; it is not built yet."
	@exit 1

bench:
	cmake -S . -B $(BENCH_BUILD) $(BENCH_FLAGS)
	cmake --build $(BENCH_BUILD) -j$(JOBS)
	python3 bench/run_bench.py $(BENCH_BUILD) --runs $(BENCH_RUNS) --csv $(BENCH_BUILD)/bench.csv

clean:
	rm -rf $(BUILD) $(BENCH_BUILD)
