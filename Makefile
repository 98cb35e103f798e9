# Thin driver around CMake and CTest. `make demo` and `make test` install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

FUZZ_SECONDS ?= 60
FUZZ_TARGETS = dating_fuzz progress_fuzz printer_fuzz

.PHONY: all build deps test test-sanitized demo install bench fuzz clean package package-check windows-deps windows \
  test-windows bench-windows

all: build

deps:
	@scripts/deps.sh

# The libraries, ffmpeg.exe and ffprobe.exe for a MinGW-w64 build, cross-built from Debian's
# source packages into build-windows/deps (see scripts/windows-deps.md).
windows-deps:
	@scripts/windows-deps.sh

# The tool for 64-bit Windows: build-windows/sequelle.exe and build-windows/sequelle-windows-x64.zip
# (the tool, the ffmpeg DLLs it probes with, README.md, README-Windows.txt and the licences; see
# scripts/windows-package.sh). windows-deps.sh only builds what changed, in a second or two.
WINDOWS_BUILD ?= build-windows/tool
windows: windows-deps
	@# The toolchain file is read by the first configure only; later ones keep it in the cache.
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja \
	  $(if $(wildcard $(WINDOWS_BUILD)/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake) \
	  -DCMAKE_BUILD_TYPE=Release -DSEQUELLE_TESTS=OFF -DSEQUELLE_BENCH=OFF -DSEQUELLE_FUZZ=OFF $(CMAKE_FLAGS)
	nice -n 10 cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target sequelle
	scripts/windows-package.sh $(WINDOWS_BUILD) build-windows

# The tests for Windows, cross-built and run under Wine (build-windows/tests). Tests that cannot
# apply there skip themselves with their reason.
WINDOWS_TESTS ?= build-windows/tests
test-windows: windows-deps
	cmake -S . -B $(WINDOWS_TESTS) -G Ninja \
	  $(if $(wildcard $(WINDOWS_TESTS)/CMakeCache.txt),,-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake) \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSEQUELLE_TESTS=ON -DSEQUELLE_END_TO_END_TESTS=ON -DSEQUELLE_BENCH=OFF \
	  -DSEQUELLE_FUZZ=OFF $(CMAKE_FLAGS)
	nice -n 10 cmake --build $(WINDOWS_TESTS) -j $(JOBS)
	cd $(WINDOWS_TESTS) && WINEDEBUG=-all ctest --output-on-failure -j $(JOBS)

# The Windows zip under Wine against the cross-built ffmpeg.exe alone (bench/windows.py).
bench-windows: windows
	python3 bench/windows.py

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# Every test runs twice: on the normal build, then on one with AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan), where any report fails the test.
test: deps
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-sanitized

test-sanitized:
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSEQUELLE_SANITIZE=ON -DSEQUELLE_BENCH=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --output-on-failure -j $(JOBS)

demo: deps
	$(MAKE) build
	scripts/demo.sh $(BUILD)/sequelle

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

bench: deps
	$(MAKE) build
	bench/run.sh $(BUILD)

# Each fuzz target runs for FUZZ_SECONDS on its corpus under fuzz/corpus; new inputs it finds
# go to build-fuzz/corpus, so the corpora in the repository stay small.
fuzz:
	SEQUELLE_FUZZ=1 scripts/deps.sh
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DSEQUELLE_FUZZ=ON -DSEQUELLE_TESTS=OFF -DSEQUELLE_BENCH=OFF
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	set -e; for t in $(FUZZ_TARGETS); do \
	  name=$${t%_fuzz}; mkdir -p build-fuzz/corpus/$$name; \
	  echo "== $$t for $(FUZZ_SECONDS) s"; \
	  build-fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    build-fuzz/corpus/$$name fuzz/corpus/$$name 2>&1 | tail -n 12; \
	done

# The Debian package (CPack): $(PACKAGE_BUILD)/sequelle_<version>_<arch>.deb. Its own build
# folder, without tests and benchmarks, builds only what the package holds, with all of Debian's
# hardening flags (dpkg-buildflags).
PACKAGE_BUILD ?= build-package
package: deps
	export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	cmake -S . -B $(PACKAGE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSEQUELLE_TESTS=OFF -DSEQUELLE_BENCH=OFF -DSEQUELLE_FUZZ=OFF -DSEQUELLE_SANITIZE=OFF \
	  -DCMAKE_CXX_FLAGS="$$(dpkg-buildflags --get CPPFLAGS) $$(dpkg-buildflags --get CXXFLAGS)" \
	  -DCMAKE_EXE_LINKER_FLAGS="$$(dpkg-buildflags --get LDFLAGS)" $(CMAKE_FLAGS)
	cmake --build $(PACKAGE_BUILD) -j $(JOBS) --target sequelle_package_contents
	cd $(PACKAGE_BUILD) && cpack --config CPackConfig.cmake
	@echo "package: $$(ls -t $(PACKAGE_BUILD)/sequelle_*.deb | head -n 1)"

# Installs the package on a fresh minimal Debian 12 (debootstrap, as root), checks it there and
# runs lintian on it.
package-check: package
	BUILD=$(PACKAGE_BUILD) scripts/package-check.sh

clean:
	rm -rf $(BUILD) build-fuzz build-asan
