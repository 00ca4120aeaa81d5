# The two commands: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
UNAME := $(shell uname -s)
JOBS ?= $(shell (nproc || sysctl -n hw.ncpu) 2>/dev/null || echo 2)

ifeq ($(UNAME),Darwin)
# Homebrew keeps these libraries out of the default search paths.
BREW_PREFIXES = $(shell for p in qt libxml2 libzip icu4c googletest mimalloc; do brew --prefix $$p 2>/dev/null; done | paste -sd ';' -)
CMAKE_EXTRA = -DCMAKE_PREFIX_PATH="$(BREW_PREFIXES)"
APP = $(BUILD_DIR)/bin/quirebind.app/Contents/MacOS/quirebind
else
APP = $(BUILD_DIR)/bin/quirebind
endif

.PHONY: all deps configure build run test clean

all: build

deps:
	@scripts/install-deps.sh

$(BUILD_DIR)/CMakeCache.txt:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_EXTRA)

configure: deps $(BUILD_DIR)/CMakeCache.txt

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(APP)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
