# The front door: `make run` builds the release program and runs it on this
# terminal; `make test` builds everything and runs every test. Both install the
# Debian packages they need first, when any is missing.
PRESET ?= release
JOBS   ?= $(shell nproc)

BUILD_PACKAGES := g++ cmake ninja-build pkg-config make git libgc-dev libutf8proc-dev
TEST_PACKAGES  := $(BUILD_PACKAGES) libgtest-dev libvterm-dev tmux
FUZZ_PACKAGES  := $(BUILD_PACKAGES) clang libclang-rt-14-dev
BENCH_PACKAGES := $(BUILD_PACKAGES) libbenchmark-dev libreadline-dev libedit-dev strace valgrind
LINT_PACKAGES  := $(BUILD_PACKAGES) clang-format clang-tidy

.PHONY: run test test-asan build fuzz bench lint clean deps-build deps-test deps-fuzz deps-bench deps-lint

deps-build:
	@scripts/ensure-packages $(BUILD_PACKAGES)
deps-test:
	@scripts/ensure-packages $(TEST_PACKAGES)
deps-fuzz:
	@scripts/ensure-packages $(FUZZ_PACKAGES)
deps-bench:
	@scripts/ensure-packages $(BENCH_PACKAGES)
deps-lint:
	@scripts/ensure-packages $(LINT_PACKAGES)

build: deps-build
	cmake --preset $(PRESET) -DZEMLINE_TESTS=OFF >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	@build/$(PRESET)/bin/zemline

test: deps-test
	cmake --preset $(PRESET) -DZEMLINE_TESTS=ON >/dev/null
	cmake --build --preset $(PRESET) -j $(JOBS)
	ctest --preset $(PRESET) -j $(JOBS)

test-asan: deps-test
	$(MAKE) test PRESET=asan

clean:
	rm -rf build

# Each fuzz target for FUZZ_SECONDS (default 60), reporting executions per
# second and coverage.
FUZZ_SECONDS ?= 60
fuzz: deps-fuzz
	scripts/fuzz $(FUZZ_SECONDS)

# Benchmarks and the comparison with other line editors; writes a table.
bench: deps-bench
	scripts/bench

# Formatting (clang-format, the repository's .clang-format) and the checks of
# .clang-tidy over the product's sources; fails on any finding.
lint: deps-lint
	cmake --preset $(PRESET) >/dev/null
	git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror
	ls runtime/*.cpp terminal/*.cpp editor/*.cpp app/*.cpp | \
	  xargs -P $(JOBS) -n 1 clang-tidy -p build/$(PRESET) --quiet --warnings-as-errors='*'
