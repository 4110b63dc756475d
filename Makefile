# The two commands of the README: `make run` builds and starts ZARN, `make test`
# builds and runs every test. Both first install what a fresh Debian machine
# lacks.
SHELL := /bin/bash
BUILD ?= build
RUNDIR ?= run
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

DEBIAN_PACKAGES := cmake g++ make libgtest-dev libgmock-dev libx86emu-dev nasm lrzsz socat \
                   python3 ncurses-bin ncurses-term libvterm-dev picocom clang libclang-rt-14-dev

.PHONY: all deps build run test bench fuzz sanitize clean

all: build

deps:
	@tools/ensure-packages.sh $(DEBIAN_PACKAGES)

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@tools/prepare-rundir.sh $(BUILD) $(RUNDIR)
	@cd $(RUNDIR) && ZARN_INSTALL=$$PWD/zarn.install exec ../$(BUILD)/src/zarn

test: build
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

bench: build
	@tools/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(RUNDIR)
