# Front door: `make demo` shows the program at work, `make test` tests it all.
# SPDX-License-Identifier: MIT
#
# Each target first installs the Debian packages that it needs and no others
# (scripts/install-deps, via apt-get).

BUILD      ?= build
ASAN_BUILD ?= build-asan
DEB_BUILD  ?= build-deb
JOBS       ?= $(shell nproc)
PREFIX     ?= /usr/local
DESTDIR    ?=
CMAKE_FLAGS = -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON

VALGRIND    = valgrind -q --error-exitcode=99 --leak-check=full \
              --errors-for-leak-kinds=definite,indirect \
              --show-leak-kinds=definite,indirect

.PHONY: all deps deps-build deps-demo deps-test deps-tools deps-deb \
        deps-bench build build-tests demo install uninstall test \
        test-release test-sanitize test-valgrind valgrind-unit valgrind-e2e \
        format-check tidy deb test-deb clean report-set \
        test-debian13-amd64 test-debian12-amd64 test-debian13-i386 \
        test-debian13-arm64 test-unstable-amd64 compare-platforms

all: build

# Everything `make test` needs.
deps:
	@bash scripts/install-deps test tools deb

deps-build deps-demo deps-test deps-tools deps-deb deps-bench:
	@bash scripts/install-deps $(@:deps-%=%)

# The program alone, without its tests: nothing test-only is installed.
build: deps-build
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release \
	  -DWEATHER_TESTS=OFF
	cmake --build $(BUILD) -j $(JOBS) --target weather

# The program and its tests, in the same build directory.
build-tests: deps-test
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release \
	  -DWEATHER_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

demo: build deps-demo
	@bash scripts/demo $(BUILD)/weather

# bin/weather and share/man/man1/weather.1 under $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

uninstall:
	rm -f "$(DESTDIR)$(PREFIX)/bin/weather" \
	  "$(DESTDIR)$(PREFIX)/share/man/man1/weather.1"

# Everything CI checks, in order of how fast each finds a fault. clang-tidy
# runs beside the release tests, and fuzzing and the package beside the
# valgrind tests: those test runs spend most of their time waiting out the
# time limits.
test: deps format-check
	$(MAKE) --no-print-directory -j2 --output-sync=target test-release tidy
	$(MAKE) --no-print-directory test-sanitize
	$(MAKE) --no-print-directory -j$(BESIDE) --output-sync=target \
	  test-valgrind fuzz test-deb

# How many of those runs go side by side: on a machine of fewer than 4 cores
# the valgrind runs' TLS handshakes (about a core-second each, within the
# program's 10 s limit) get the machine to themselves.
BESIDE = $(shell if [ $(JOBS) -ge 4 ]; then echo 3; else echo 1; fi)

test-release: build-tests
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps-test
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug \
	  -DWEATHER_SANITIZE=ON -DWEATHER_TESTS=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The unit tests and, beside them, the end-to-end tests with the program run
# under valgrind's memcheck (WEATHER_RUNNER names the command that runs it);
# any memory error or leak fails them.
test-valgrind: build-tests
	$(MAKE) --no-print-directory -j$(if $(filter 1,$(BESIDE)),1,2) \
	  --output-sync=target valgrind-unit valgrind-e2e

valgrind-unit:
	$(VALGRIND) $(BUILD)/unit_tests --gtest_brief=1

# A TLS handshake under valgrind costs a core for about a second, and must
# end within the program's 10 s limit: a quarter as many test files at once
# as there are cores leaves each handshake room, also on a small machine
# that is busy with more.
VALGRIND_E2E_JOBS ?= $(shell echo $$((($(JOBS) + 3) / 4)))
valgrind-e2e:
	WEATHER_RUNNER="$(VALGRIND)" \
	  ctest --test-dir $(BUILD) --output-on-failure -j $(VALGRIND_E2E_JOBS) \
	  -L e2e

# Every source, build and script file names its licence on its second line;
# every .c/.cc/.h is formatted with the checked-in .clang-format. The code is
# written so that Debian 12's clang-format 14 and Debian 13's 19 agree on it.
format-check: deps-tools
	/usr/bin/python3 scripts/check-headers
	git ls-files '*.c' '*.cc' '*.h' | xargs clang-format --dry-run --Werror

# Uses the compile commands of the release build, which may hold options
# only GCC knows. The folders are matched below this one: a clone in a
# directory called weather must not take in tests/ too.
tidy: build-tests deps-tools
	run-clang-tidy -p $(BUILD) -quiet -extra-arg=-Wno-unknown-warning-option \
	  '^$(CURDIR)/(app|report|weather|util|fuzz|bench)/' \
	  > $(BUILD)/tidy.log 2>&1 || { cat $(BUILD)/tidy.log; exit 1; }

# The source package (.dsc, .orig.tar.xz, .debian.tar.xz) and the binary
# packages in $(DEB_BUILD), built by dpkg-buildpackage from debian/ with its
# unit tests, then checked by lintian: any tag but those that wait for a
# public home fails.
deb: deps-deb
	bash scripts/package-deb $(DEB_BUILD) $(JOBS)

# The packages' files and fields, the unpacked program hardened and printing
# the report, then the package's autopkgtest (the end-to-end tests against
# the installed program) with autopkgtest's null runner: needs root or sudo.
test-deb: deb deps-demo
	bash scripts/check-deb $(DEB_BUILD)
	bash scripts/test-deb $(DEB_BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(DEB_BUILD)

# The reports of a fixed set of replies (the test data, extreme numbers,
# times and texts) in $(BUILD)/report-set.txt, the date lines left out: the
# same bytes on every platform.
report-set: build deps-test
	/usr/bin/python3 scripts/report-set $(BUILD)/weather \
	  $(BUILD)/report-set.txt

# The README's commands in a fresh minimal Debian system of each supported
# platform (as root: scripts/chroot-test, which keeps the systems' tarballs
# in /var/cache/weather-chroots). arm64 runs emulated by qemu-user-static:
# the release tests only, as valgrind, fuzzing and the timing tests belong
# on a native machine. Debian unstable: the demo.
CHROOT = bash scripts/chroot-test
test-debian13-amd64:
	$(CHROOT) trixie amd64 JOBS=$(JOBS) demo test
test-debian12-amd64:
	$(CHROOT) bookworm amd64 JOBS=$(JOBS) demo test
test-debian13-i386:
	$(CHROOT) trixie i386 JOBS=$(JOBS) demo test
test-debian13-arm64:
	$(CHROOT) trixie arm64 JOBS=$(JOBS) demo test-release
test-unstable-amd64:
	$(CHROOT) sid amd64 JOBS=$(JOBS) demo

# Runs report-set here and on each platform above, and compares the bytes.
compare-platforms:
	bash scripts/compare-platforms

# Runs each fuzz target for FUZZ_SECONDS from its checked-in seeds.
FUZZ_SECONDS ?= 30
.PHONY: fuzz
fuzz: deps-tools
	bash scripts/fuzz $(FUZZ_SECONDS)

# Times whole runs against the curl command through the local stand-in, with
# a trust store the size of the system's, and decode + report of large
# replies (bench/README.md). Needs root (or user namespaces) for its private
# mount namespace.
.PHONY: bench
bench: deps-bench
	/usr/bin/python3 bench/run
