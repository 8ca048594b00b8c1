# The two everyday commands:  make demo  and  make test.
BUILD ?= build
BUILD_WINDOWS ?= build-windows
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test test-windows demo format clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The Windows build (mingw-w64), its whole suite run under Wine.
test-windows:
	@scripts/test-windows $(BUILD_WINDOWS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD_WINDOWS)
