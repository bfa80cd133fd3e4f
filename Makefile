# Front door: `make demo` shows the program at work, `make test` runs every
# test. Both install what is missing first (Debian packages, via apt-get).

BUILD      ?= build
ASAN_BUILD ?= build-asan
JOBS       ?= $(shell nproc)
CMAKE_FLAGS = -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=ON

.PHONY: all deps build demo test test-release test-sanitize format-check clean

all: build

deps:
	@bash scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@bash scripts/demo $(BUILD)/weather

test: test-release test-sanitize format-check

test-release: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug \
	  -DWEATHER_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

format-check: deps
	git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror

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
