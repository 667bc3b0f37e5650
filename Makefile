# The front door: `make run` builds the release program and runs it on this
# terminal; `make test` builds everything and runs every test. Both install the
# Debian packages they need first, when any is missing.
PRESET ?= release
JOBS   ?= $(shell nproc)

BUILD_PACKAGES := g++ cmake ninja-build pkg-config make git libgc-dev libutf8proc-dev libiberty-dev
TEST_PACKAGES  := $(BUILD_PACKAGES) libgtest-dev libvterm-dev tmux
FUZZ_PACKAGES  := $(BUILD_PACKAGES) clang libclang-rt-14-dev
BENCH_PACKAGES := $(BUILD_PACKAGES) libbenchmark-dev libreadline-dev libedit-dev strace valgrind
LINT_PACKAGES  := $(BUILD_PACKAGES) clang-format clang-tidy

.PHONY: run test test-asan build install fuzz bench lint clean deps-build deps-test deps-fuzz deps-bench deps-lint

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

# The build's own output goes to build/PRESET/build.log and is shown only when
# a step fails. On a terminal the step under way is shown on one line, erased
# when the step ends, so that `make run` shows the prompt with nothing before it.
LOG = build/$(PRESET)/build.log

build: deps-build
	@scripts/logged $(LOG) cmake --preset $(PRESET) -DZEMLINE_TESTS=OFF
	@scripts/logged $(LOG) cmake --build --preset $(PRESET) -j $(JOBS)

run: build
	@build/$(PRESET)/bin/zemline

test: deps-test
	@echo "Building ($(PRESET)) ..."
	@scripts/logged $(LOG) cmake --preset $(PRESET) -DZEMLINE_TESTS=ON
	@scripts/logged $(LOG) cmake --build --preset $(PRESET) -j $(JOBS)
	@echo "Testing ($(PRESET)) ..."
	@scripts/test-summary build/$(PRESET)/test.log --preset $(PRESET) -j $(JOBS)

# Installs the program, its man page, the libraries, headers and the CMake and
# pkg-config files under PREFIX.
PREFIX ?= /usr/local
install: build
	@scripts/logged build/$(PRESET)/install.log cmake --install build/$(PRESET) --prefix $(PREFIX)
	@echo "Installed under $(PREFIX)"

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
	@scripts/logged $(LOG) cmake --preset $(PRESET)
	@scripts/lint $(PRESET) $(JOBS)
