# The two everyday commands:  make demo  and  make test.
BUILD ?= build
BUILD_WINDOWS ?= build-windows
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test test-windows demo bench format clean

all: build

deps:
	@scripts/install-deps

# A build folder configured before (by hand, with another generator) keeps its generator.
build: deps
	cmake -S . -B $(BUILD) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-G Ninja) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	@scripts/demo $(BUILD)/tolvane

# The Windows build (mingw-w64), its whole suite run under Wine.
test-windows:
	@scripts/test-windows $(BUILD_WINDOWS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD_WINDOWS)

# Benchmarks (bench/README.md).
bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	build-bench/plan_bench
	build-bench/scan_bench
	build-bench/sync_bench
	build-bench/watch_bench
