# Front door: `make demo` shows the program at work, `make test` runs every
# test. Both install what is missing first (Debian packages, via apt-get).

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_FLAGS = -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON

VALGRIND    = valgrind -q --error-exitcode=99 --leak-check=full \
              --errors-for-leak-kinds=definite,indirect \
              --show-leak-kinds=definite,indirect

.PHONY: all deps build demo test test-release test-sanitize test-valgrind \
        valgrind-unit valgrind-e2e format-check tidy clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@bash scripts/demo $(BUILD)/weather

# Everything CI checks, in order of how fast each finds a fault. clang-tidy
# runs beside the release tests, and fuzzing beside the valgrind tests: both
# test runs spend most of their time waiting out the time limits.
test: format-check
	$(MAKE) --no-print-directory -j2 --output-sync=target test-release tidy
	$(MAKE) --no-print-directory test-sanitize
	$(MAKE) --no-print-directory -j2 --output-sync=target test-valgrind fuzz

test-release: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug \
	  -DWEATHER_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The unit tests and, beside them, the end-to-end tests with the program run
# under valgrind's memcheck (WEATHER_RUNNER names the command that runs it);
# any memory error or leak fails them.
test-valgrind: build
	$(MAKE) --no-print-directory -j2 --output-sync=target \
	  valgrind-unit valgrind-e2e

valgrind-unit:
	$(VALGRIND) $(BUILD)/unit_tests --gtest_brief=1

valgrind-e2e:
	WEATHER_RUNNER="$(VALGRIND)" \
	  ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L e2e

format-check: deps
	git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror

# Uses the compile commands of the release build, which may hold options
# only GCC knows.
tidy: build
	run-clang-tidy -p $(BUILD) -quiet -extra-arg=-Wno-unknown-warning-option \
	  'app/|report/|weather/|util/|fuzz/|bench/' \
	  > $(BUILD)/tidy.log 2>&1 || { cat $(BUILD)/tidy.log; exit 1; }

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

# Runs each fuzz target for FUZZ_SECONDS from its checked-in seeds.
FUZZ_SECONDS ?= 30
.PHONY: fuzz
fuzz: deps
	bash scripts/fuzz $(FUZZ_SECONDS)

# Times whole runs against the curl command through the local stand-in, with
# a trust store the size of the system's, and decode + report of large
# replies (bench/README.md). Needs root (or user namespaces) for its private
# mount namespace.
.PHONY: bench
bench:
	bash scripts/install-deps --bench
	/usr/bin/python3 bench/run
