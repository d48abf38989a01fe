# The project's interface: every target installs what it needs first.
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
# The shared catch-up harness: a fast simulated chain node and the fetch+decode floor.
PERF_DIR ?= ../shared/perf
PERF_RUNS ?= 3

.PHONY: deps build test test-sanitize test-fuzz run bench bench-catch-up bench-journal screenshots format clean

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

$(ASAN_DIR)/build.ninja:
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKIV_SANITIZE=ON

test-sanitize: deps $(ASAN_DIR)/build.ninja
	cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS)

$(FUZZ_DIR)/build.ninja:
	cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_COMPILER=clang++ -DKIV_FUZZ=ON

test-fuzz: deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS) --target fuzz
	@for f in $(FUZZ_DIR)/fuzz_*; do \
		echo "fuzzing $$f for $(FUZZ_SECONDS)s"; \
		mkdir -p $(FUZZ_DIR)/corpus/$$(basename $$f); \
		$$f -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=2048 $(FUZZ_DIR)/corpus/$$(basename $$f) fuzz/seeds/$$(basename $$f) || exit 1; \
	done

# The demo chain and a node indexing it (Ctrl-C stops both); with CONFIG=path/to/kiv.toml the
# node alone, against the chain node that file names.
CONFIG ?=
run: build
ifeq ($(CONFIG),)
	@BUILD_DIR=$(BUILD_DIR) scripts/run-demo
else
	./$(BUILD_DIR)/kiv -config $(CONFIG)
endif

bench: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) -j $(JOBS) --target benchmarks

# Catch-up of build/kiv from an empty store against the floor, side by side (the node asks the
# gateway for no port mapping, so a run stays on loopback); the last line is
# "catchup ratio <x> (node <a> s, floor <b> s)".
bench-catch-up: build
	KIV_PORT_MAPPING=0 python3 $(PERF_DIR)/run_perf.py . --runs $(PERF_RUNS)

# The undo journal's cost in the same catch-up: journaled on every block, the default (the last
# reorgDepth blocks) and only the tip, side by side in each round; the last line is
# "journal cost default <a>% forced <b>% of the forced catch-up (cpu ...)".
bench-journal: build
	KIV_PORT_MAPPING=0 python3 bench/journal_cost.py . --harness $(PERF_DIR) --runs $(PERF_RUNS)

# The explorer's main pages at 1280x800 and 390x844, taken by the browser test into docs/screenshots.
screenshots: build
	cd $(BUILD_DIR) && TZ=UTC KIV_SCREENSHOT_DIR=$(CURDIR)/docs/screenshots \
		./e2e_tests --gtest_filter='ExplorerBrowser.*'

format:
	find src tests bench fuzz -name '*.cpp' -o -name '*.h' 2>/dev/null | xargs -r clang-format -i

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR)
