# The two commands: `make run` and `make test`. Both install what is missing first; `make run`
# builds only what it runs, `make test` everything.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
UNAME := $(shell uname -s)
JOBS ?= $(shell (nproc || sysctl -n hw.ncpu) 2>/dev/null || echo 2)

ifeq ($(UNAME),Darwin)
# Homebrew keeps these libraries out of the default search paths.
BREW_PREFIXES = $(shell for p in qt libxml2 libzip libdeflate icu4c googletest; do brew --prefix $$p 2>/dev/null; done | paste -sd ';' -)
CMAKE_EXTRA = -DCMAKE_PREFIX_PATH="$(BREW_PREFIXES)"
APP = $(BUILD_DIR)/bin/quirebind.app/Contents/MacOS/quirebind
else
APP = $(BUILD_DIR)/bin/quirebind
endif

.PHONY: all deps configure build run test clean test-asan fuzz-build fuzz-smoke fuzz package

all: build

deps:
	@scripts/install-deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_EXTRA)

configure: deps $(BUILD_DIR)/CMakeCache.txt

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the two programs and the library they link: the tests and benchmarks are left to
# `make test` (or `make build`), so a first run does not wait for them.
run: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target quirebind quirebind-merge
	$(APP)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The package for this system, in $(BUILD_DIR): a .deb on Linux, a .dmg on macOS. On macOS,
# CODESIGN_IDENTITY="Developer ID Application: ..." signs the bundle in it (see README).
package: configure
	@scripts/install-deps.sh --package
ifeq ($(UNAME),Darwin)
	cmake $(BUILD_DIR) -DCODESIGN_IDENTITY="$(CODESIGN_IDENTITY)"
endif
	cmake --build $(BUILD_DIR) -j $(JOBS) --target package

clean:
	rm -rf $(BUILD_DIR)

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer, leaks included
# (preset asan, in build-asan): any report fails the run.
test-asan: deps
	cmake --preset asan $(CMAKE_EXTRA)
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

# The libFuzzer targets (clang, preset fuzz, in build-fuzz).
fuzz-build: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

# A short bounded run of each target on the seeds and the regression inputs; a finding fails.
FUZZ_SMOKE_SECONDS ?= 25
fuzz-smoke: fuzz-build
	fuzz/run.sh build-fuzz fuzz_one_document $(FUZZ_SMOKE_SECONDS)
	fuzz/run.sh build-fuzz fuzz_pair $(FUZZ_SMOKE_SECONDS)
	fuzz/run.sh build-fuzz fuzz_recipe $(FUZZ_SMOKE_SECONDS)

# A long run of one target that goes on past findings and keeps its corpus between runs:
#   make fuzz FUZZ_TARGET=fuzz_pair FUZZ_SECONDS=1800
FUZZ_TARGET ?= fuzz_one_document
FUZZ_SECONDS ?= 1800
fuzz: fuzz-build
	FUZZ_CORPUS=build-fuzz/corpus-long/$(FUZZ_TARGET) fuzz/run.sh build-fuzz $(FUZZ_TARGET) \
	    $(FUZZ_SECONDS) -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1
