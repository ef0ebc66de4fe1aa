# The two commands a user needs: `make run` and `make test`.
.PHONY: all bootstrap configure build test test-tsan windows-core asan fuzz bench package run demo clean

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20

all: build

bootstrap:
	@bash scripts/bootstrap.sh

configure: bootstrap
	@cmake --preset dev >/dev/null

build: configure
	@cmake --build --preset dev -j $(JOBS)

test: build
	@ctest --preset dev
	@$(MAKE) --no-print-directory windows-core
	@$(MAKE) --no-print-directory test-tsan
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=5

# The run-time, supervisor and poller suites once more under ThreadSanitizer.
test-tsan: bootstrap
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan -j $(JOBS) --target corvane_all_tests
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp" ctest --preset tsan

# The portable modules, os/windows and their unit tests compiled for Windows with
# mingw-w64 (compile only: nothing is linked or run).
windows-core: bootstrap
	@cmake --preset windows-core >/dev/null
	@cmake --build --preset windows-core -j $(JOBS)

asan: bootstrap
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 ctest --preset asan

# Every fuzz target for FUZZ_SECONDS each, starting from its seed corpus when it has one.
fuzz: bootstrap
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz -j $(JOBS) --target corvane_fuzz_all
	@bash scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

bench: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@bash scripts/run-bench.sh build/release

# The Debian package of the release build, installed under /usr:
# build/release/package/corvane_<version>_<arch>.deb.
package: bootstrap
	@cmake --preset release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
	@cmake --build --preset release -j $(JOBS) --target corvane
	@cpack -G DEB --config build/release/CPackConfig.cmake
	@ls build/release/package/*.deb

run: build
	@bash scripts/run.sh build/dev

# The client against the fake service and agent, to see the whole road locally.
demo: build
	@bash scripts/demo.sh build/dev

clean:
	rm -rf build
