# Front for the two set-up commands: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# ON: any compiler warning fails the build (CI sets it for every build).
UNVARCH_WERROR ?= OFF
export UNVARCH_WERROR

.PHONY: deps build test demo bench clean fuzz windows test-windows test-arm64 test-s390x package test-package

deps:
	@bash scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DUNVARCH_WERROR=$(UNVARCH_WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	@rm -rf $(BUILD)/demo
	@echo '$$ vxstore extract examples/sample.var -p $(BUILD)/demo'
	@$(BUILD)/vxstore extract examples/sample.var -p $(BUILD)/demo
	@echo '$$ ls -lR $(BUILD)/demo/sample'
	@cd $(BUILD)/demo && ls -lR --time-style=long-iso sample
	@echo '$$ vxstore list examples/sample.var'
	@$(BUILD)/vxstore list examples/sample.var

# Compares unvarch with its peers, then runs the scale series (SCALE=0
# skips it); QUICK=1 for the short version of both.
bench:
	@bash scripts/deps.sh bench
	@QUICK=$(QUICK) bash bench/run.sh $(BUILD)
	@if [ "$(SCALE)" != 0 ]; then QUICK=$(QUICK) bash bench/scale.sh $(BUILD); fi

# libFuzzer targets in a clang build of their own: make fuzz SECONDS=N
# runs each target for N seconds.
FUZZ_BUILD ?= build-fuzz
SECONDS ?= 60
fuzz:
	@bash scripts/deps.sh fuzz
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DUNVARCH_FUZZ=ON -DUNVARCH_TESTS=OFF -DUNVARCH_WERROR=$(UNVARCH_WERROR) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz
	@bash fuzz/run.sh $(FUZZ_BUILD) $(SECONDS)

# Windows: cross-built with MinGW-w64 (static .exe files), tested under wine.
WIN_BUILD ?= build-windows
windows:
	@bash scripts/deps.sh windows
	@cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CROSSCOMPILING_EMULATOR=$(CURDIR)/scripts/wine-run.sh -DUNVARCH_WERROR=$(UNVARCH_WERROR) >/dev/null
	@cmake --build $(WIN_BUILD) -j $(JOBS) --target unvarch

test-windows: windows
	@cmake --build $(WIN_BUILD) -j $(JOBS)
	@bash scripts/wine-tests.sh $(WIN_BUILD) -j $(JOBS)

# Other Linux machines: cross-built (static programs) and tested under
# qemu-user. s390x is big-endian.
ARM64_BUILD ?= build-arm64
S390X_BUILD ?= build-s390x
test-arm64:
	@bash scripts/deps.sh aarch64
	@bash scripts/cross-test.sh aarch64 $(ARM64_BUILD) $(JOBS)

test-s390x:
	@bash scripts/deps.sh s390x
	@bash scripts/cross-test.sh s390x $(S390X_BUILD) $(JOBS)

# Release packages into $(DIST): the amd64 .deb from a release build in
# $(PKG_BUILD), the arm64 one cross-built in $(PKG_BUILD)-arm64, static
# tarballs for x86-64 and aarch64 Linux, a .zip of the Windows executables.
# test-package installs the amd64 .deb in a fresh Debian root, checks it and
# purges it, runs the arm64 .deb and the tarballs' programs, checks the zip.
PKG_BUILD ?= build-package
DIST ?= dist
package: windows
	@bash scripts/deps.sh package
	@bash scripts/deps.sh static
	@bash scripts/deps.sh aarch64
	@bash scripts/deps.sh arm64-deb
	@bash scripts/package.sh $(PKG_BUILD) $(WIN_BUILD) $(DIST) $(JOBS)

test-package:
	@bash scripts/deps.sh package
	@bash scripts/package-test.sh $(DIST) $(PKG_BUILD)

clean:
	rm -rf $(BUILD) build-asan build-tsan $(FUZZ_BUILD) $(WIN_BUILD) $(ARM64_BUILD) $(S390X_BUILD) $(PKG_BUILD) $(PKG_BUILD)-arm64 \
	  $(PKG_BUILD)-static-x86_64 $(PKG_BUILD)-static-aarch64 $(DIST)
