# Everything from a fresh clone: `make demo` runs a whole call-back on the
# simulated modem line, `make test` builds everything and runs every test.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all build test demo clean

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

clean:
	rm -rf $(BUILD)
