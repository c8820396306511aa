# Everything from a fresh clone: `make demo` runs a whole call-back on the
# simulated modem line, `make test` builds everything and runs every test.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

PREFIX ?= /usr/local

.PHONY: all build programs test demo demo-interactive install package clean

all: build

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS) --no-tests=error

programs: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j$(JOBS) --target zembo zembo-modemsim

# A scripted caller does everything; demo-interactive makes you the caller.
demo: programs
	tools/demo.sh $(BUILD)

demo-interactive: programs
	tools/demo.sh $(BUILD) interactive

install: programs
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

package: programs
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD)
