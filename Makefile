# The two everyday commands:  make demo  and  make test.
BUILD ?= build
BUILD_WINDOWS ?= build-windows
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build test screenshots screenshots-windows test-asan test-tsan fuzz fuzz-replay test-windows dist demo bench format clean

all: build

deps:
	@scripts/install-deps

# A build folder configured before (by hand, with another generator) keeps its generator.
build: deps
	cmake -S . -B $(BUILD) $(if $(wildcard $(BUILD)/CMakeCache.txt),,-G Ninja) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The native suite under the sanitizers, each in a build folder of its own. UBSan stops at the
# first report so that no report passes as a green run.
# Line tables are all a sanitizer's stack needs; with -O1 (what the sanitizers' own guides use) they
# build far faster than full debug information at -O2.
SANITIZER_FLAGS = -fno-omit-frame-pointer
# The builds other than the native one compile as unity builds (their sources joined a few to a
# file), about half the compile time; the native build keeps one file at a time, so it still
# checks that every file includes what it uses.
UNITY = -DCMAKE_UNITY_BUILD=ON
SANITIZER_BUILD = -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" $(UNITY) -DTOLVANE_MIMALLOC=OFF
ASAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
           UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(abspath tests/ui/tsan_qt.supp)
# The suites whose code runs on more than one thread, the desktop's included. Qt is not built
# with the sanitizer; tests/ui/tsan_qt.supp says what of Qt's own is left unchecked, and why.
# Thousands of pause and resume threads make this runtime's own bookkeeping fail now and then:
# a write to 0x5fffffffff8d while the test's controller goes away, in whichever lock it takes
# then, on the tree before this change too (7 runs in 48 under load). It runs in the native and
# address-sanitizer suites.
TSAN_SKIP = ^ControllerTest\.PauseAndResumeAtOnceAlwaysEndConsistent$$
TSAN_TESTS = ^(WorkPool|Library\.Walk|ExistingCrates|Scan\.|ControllerTest|OneShotTimer|Watcher|RealWatcher|KeptWatch|DebouncedHandler|Drives|EventBus|BusObserver|BusLogHandler|DecisionServer|UiDecider|PreviewDecider|tolvane_ipc_tests|Window|WindowDecisions|WindowPrefs|DecisionDialog|RestoreDialog|TrayIcon|DesktopSession|SyncTab|SettingsTab|LogTab|DuplicatesTab|SetupWizard|FirstRun|tolvane_tray_tests|tolvane_desktop)

test-asan: deps
	cmake -S . -B build-asan $(if $(wildcard build-asan/CMakeCache.txt),,-G Ninja) $(SANITIZER_BUILD) \
	    "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined -fno-sanitize-recover=undefined $(SANITIZER_FLAGS)"
	cmake --build build-asan -j $(JOBS)
	$(ASAN_ENV) ctest --test-dir build-asan --output-on-failure -j $(JOBS)

test-tsan: deps
	cmake -S . -B build-tsan $(if $(wildcard build-tsan/CMakeCache.txt),,-G Ninja) \
	    $(SANITIZER_BUILD) "-DCMAKE_CXX_FLAGS=-fsanitize=thread $(SANITIZER_FLAGS)"
	cmake --build build-tsan -j $(JOBS)
	$(TSAN_ENV) ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)' \
	    -E '$(TSAN_SKIP)'

# The libFuzzer targets (fuzz/): every seed corpus replayed, then each target FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz:
	@JOBS=$(JOBS) scripts/fuzz $(FUZZ_SECONDS)

fuzz-replay:
	@JOBS=$(JOBS) scripts/fuzz 0

# PNGs of the main window on each tab, question dialogs and the tray menu, on a private X server
# with a real tray, into $(BUILD)/screenshots/.
screenshots: build
	cmake --build $(BUILD) -j $(JOBS) --target tolvane_screenshots
	TOLVANE_SCREENSHOTS=$(abspath $(BUILD))/screenshots tests/ui/with_tray.sh $(BUILD)/tolvane_screenshots

demo: build
	@scripts/demo $(BUILD)/tolvane

# The Windows build (mingw-w64), its whole suite run under Wine.
test-windows:
	@JOBS=$(JOBS) scripts/test-windows $(BUILD_WINDOWS)

# What a Windows DJ downloads, into dist/: Tolvane-Pro-VERSION-setup.exe, -portable.zip and
# SHA256SUMS, then their tests under Wine (install, upgrade, uninstall, the zip's program).
dist:
	@JOBS=$(JOBS) scripts/dist $(BUILD_WINDOWS)

# The same PNGs as Windows draws them: the Windows build under Wine on a private X server, into
# $(BUILD_WINDOWS)/screenshots/.
screenshots-windows:
	@JOBS=$(JOBS) scripts/screenshots-windows $(BUILD_WINDOWS)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD_WINDOWS) build-asan build-tsan build-fuzz dist

# Benchmarks (bench/README.md).
bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_BUILD_BENCH=ON -DTOLVANE_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	scripts/bench
