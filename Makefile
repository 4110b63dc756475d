# The two commands of the README: `make run` builds and starts ZARN, `make test`
# builds and runs every test. Both first install what a fresh Debian machine
# lacks.
SHELL := /bin/bash
BUILD ?= build
RUNDIR ?= run
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Warnings are errors in every build made here, as in CI (WERROR=OFF to
# try a compiler that warns about more).
WERROR ?= ON

DEBIAN_PACKAGES := cmake g++ make libgtest-dev libgmock-dev libx86emu-dev nasm lrzsz socat inetutils-telnetd tmux \
                   python3 ncurses-bin ncurses-term libvterm-dev picocom clang libclang-rt-14-dev \
                   ckermit gkermit liblua5.4-dev lua5.4 pkg-config

.PHONY: all deps build run test bench fuzz sanitize clean

all: build

deps:
	@tools/ensure-packages.sh $(DEBIAN_PACKAGES)

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@tools/prepare-rundir.sh $(BUILD) $(RUNDIR)
	@cd $(RUNDIR) && ZARN_INSTALL=$$PWD/zarn.install exec ../$(BUILD)/src/zarn

CTEST := ctest --output-on-failure -j$(JOBS)

test: build
	@cd $(BUILD) && $(CTEST)

# QUICK=1: every benchmark at a smaller size or shorter run (the C++ programs
# run whole); about ten minutes.
bench: build
	@BENCH_QUICK=$(QUICK) tools/run-bench.sh $(BUILD)

# The whole test suite again, built with AddressSanitizer and UBSan.
ASAN_BUILD ?= build-asan
sanitize: deps
	@cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_SANITIZE=ON -DZARN_WERROR=$(WERROR) >/dev/null
	@cmake --build $(ASAN_BUILD) -j$(JOBS)
	@cd $(ASAN_BUILD) && $(CTEST)

# Every libFuzzer target of fuzz/ for FUZZ_SECONDS each (clang).
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARN_FUZZ=ON \
	   -DZARN_WERROR=$(WERROR) -DBUILD_TESTING=OFF >/dev/null
	@cmake --build $(FUZZ_BUILD) --target fuzzers -j$(JOBS)
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(JOBS) fuzz/run.sh $(FUZZ_BUILD)

clean:
	rm -rf $(BUILD) $(RUNDIR)
