# The commands of the README:
#   make run    install what is missing for the library and the tools alone
#               (make deps-run: compiler, CMake, pkg-config, libpng,
#               LittleCMS), build the library and the four tools in
#               build/run, and print the bundled sample page
#   make check  the release build and its tests (day-to-day work; starts
#               with make deps)
#   make test   install what is missing (make deps), build, run every test
#               (plain and sanitized builds, fuzz targets with a smoke run
#               each, the Windows DLL under Wine, the installed package,
#               the Debian packages installed and purged, the Windows zip,
#               the arm64 build under qemu-user)
#   make fuzz   long fuzzing campaigns (FUZZ_SECONDS per target)
#   make coverage  line and branch coverage of the module by the tests
#   make deps   as root: install the Debian packages the others need
#   make deb    the Debian packages into build/deb (install: sudo apt install ./build/deb/*.deb)
#   make dist-windows  the Windows zip: DLL, import library, .def, header
# Only make deps and make deps-run (and make run, make check and make test,
# which start with one of them) run apt-get; the build targets never do. Every package is installed without
# its recommends, which would bring CUPS daemons and printer drivers along.
# The builds of make test treat warnings as errors.

SHELL := /bin/bash
JOBS ?= $(shell nproc)
# Tests at once: two more than processors, since the front ends' tests
# spend much of their time waiting for servers, Ghostscript and clients.
CTEST_JOBS ?= $(shell echo $$(( $(JOBS) + 2 )))
BUILD ?= build

# make run: what the library and the tools it runs need, nothing more.
RUN_PACKAGES := cmake g++ make pkg-config libpng-dev liblcms2-dev
APT_PACKAGES := cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libpng-dev pkg-config binutils
# The front ends: libcups for the CUPS raster filter, cupstestppd (cups-client)
# for its PPD, Ghostscript for the raster the tests print. Installed without
# recommends, which would bring CUPS daemons and printer drivers along.
FRONTEND_PACKAGES := libcups2-dev cups-client ghostscript
# man, for the packaging test to read the tools' installed manual pages.
MAN_PACKAGES := man-db
# LittleCMS, for the tools' ICC output profiles (--profile).
COLOUR_PACKAGES := liblcms2-dev
# The printer application: PAPPL, ipptool and its test suites (cups-ipp-utils),
# Chromium for the web-interface test. Without recommends (print servers, drivers).
PRINTER_APP_PACKAGES := libpappl-dev cups-ipp-utils chromium
# Its server side: Avahi's client and PAM to build against; for the tests,
# the DNS-SD daemon and D-Bus they start in namespaces of their own, ip for
# those namespaces' addresses, pam_exec for a login of the test's own.
PRINTER_APP_SERVER_PACKAGES := libavahi-client-dev libpam0g-dev avahi-daemon dbus iproute2 libpam-modules
# A CUPS scheduler as the printer application's client in the tests (run on
# a scratch configuration and port; no filters or drivers); curl submits the
# web pages' forms as a browser does.
CUPS_CLIENT_PACKAGES := cups-daemon cups-client cups-bsd curl
# The Windows DLL: cross compilers and Wine to run its test host.
WINDOWS_PACKAGES := g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64
# Generated jobs compared between the DLL and the Linux library.
WINDOWS_JOBS ?= 300
# make deb and its test: debhelper and lintian, systemd-analyze (systemd);
# the scratch cupsd comes with the CUPS packages above. zip and unzip for
# make dist-windows and its test.
PACKAGING_PACKAGES := debhelper dpkg-dev fakeroot lintian systemd zip unzip
# libFuzzer targets (clang with its sanitizer and fuzzer runtimes).
FUZZ_PACKAGES := clang libclang-rt-14-dev
# arm64: cross compilers, qemu-user to run the tests, and the tests' arm64
# libraries through multiarch (make deps adds the arm64 architecture).
ARM64_PACKAGES := gcc-aarch64-linux-gnu g++-aarch64-linux-gnu qemu-user
ARM64_LIBRARIES := libgtest-dev:arm64 libgmock-dev:arm64
# make coverage: gcovr reads gcc's coverage counters.
COVERAGE_PACKAGES := gcovr
# The DLL is also built with its line kernels forced to these paths (the
# default build takes the best the processor has); each must give the
# Linux library's streams.
WINDOWS_FORCED_PATHS := scalar sse2 avx2

.PHONY: all check deps-run deps deps-arm64 arm64-sysroot test-arm64 deps-windows deps-fuzz deps-coverage deps-bench bench build build-fuzz test test-release test-sanitize test-windows \
        test-package test-deb test-dist-windows test-fuzz fuzz coverage run clean deb dist-windows

all: build

# Installs the packages of $(1) that are missing (apt-get update only when needed).
# A name without :ARCH is installed when its native (or arch-independent)
# instance is: with the arm64 libraries beside the amd64 ones, dpkg -s calls
# such a name ambiguous.
define apt_install
	@native=$$(dpkg --print-architecture); missing=""; for p in $(1); do \
	  case $$p in *:*) want="$${p#*:}";; *) want="$$native|all";; esac; \
	  dpkg-query -W -f='$${db:Status-Status} $${Architecture}\n' "$$p" 2>/dev/null | grep -Eqx "installed ($$want)" \
	    || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

# One after the other: two apt-get runs at once would fight over dpkg's lock.
deps:
	$(call apt_install,$(APT_PACKAGES))
	$(call apt_install,$(FRONTEND_PACKAGES))
	$(call apt_install,$(PRINTER_APP_PACKAGES))
	$(call apt_install,$(PRINTER_APP_SERVER_PACKAGES))
	$(call apt_install,$(CUPS_CLIENT_PACKAGES))
	$(call apt_install,$(MAN_PACKAGES))
	$(call apt_install,$(COLOUR_PACKAGES))
	$(call apt_install,$(WINDOWS_PACKAGES))
	$(call apt_install,$(FUZZ_PACKAGES))
	$(call apt_install,$(COVERAGE_PACKAGES))
	$(call apt_install,$(PACKAGING_PACKAGES))
	$(MAKE) --no-print-directory deps-arm64

deps-run:
	$(call apt_install,$(RUN_PACKAGES))

deps-arm64:
	@dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
	$(call apt_install,$(ARM64_PACKAGES))
	$(call apt_install,$(ARM64_LIBRARIES))

deps-windows:
	$(call apt_install,$(WINDOWS_PACKAGES))

deps-fuzz:
	$(call apt_install,$(FUZZ_PACKAGES))

deps-coverage:
	$(call apt_install,$(COVERAGE_PACKAGES))

# The release build: the shipped library, tools, tests and benchmarks.
# test-release and test-windows share it; make builds it once for both.
build:
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DOM_WERROR=ON
	cmake --build $(BUILD)/release -j $(JOBS)

test-release: build
	cd $(BUILD)/release && ctest --output-on-failure -j $(CTEST_JOBS)

check: deps
	@$(MAKE) --no-print-directory test-release

test-sanitize:
	cmake -S . -B $(BUILD)/sanitize -DCMAKE_BUILD_TYPE=Debug -DOM_SANITIZE=ON -DOM_BUILD_BENCH=OFF -DOM_WERROR=ON
	cmake --build $(BUILD)/sanitize -j $(JOBS)
	cd $(BUILD)/sanitize && ctest --output-on-failure -j $(CTEST_JOBS)

# The DLL (mingw-w64 cross build) under Wine: exports and imports, the
# two-line one-plane page, and generated jobs identical to the Linux library's.
WINDOWS_CONFIGURE := cmake -S . -B $(BUILD)/windows -DCMAKE_BUILD_TYPE=Release -DOM_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
test-windows: build
	$(WINDOWS_CONFIGURE)
	cmake --build $(BUILD)/windows -j $(JOBS) --target output_module om_windows_host
	for path in $(WINDOWS_FORCED_PATHS); do \
	  cmake -S . -B $(BUILD)/windows-$$path -DCMAKE_BUILD_TYPE=Release -DOM_SIMD=$$path -DOM_BUILD_TESTS=OFF \
	    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake && \
	  cmake --build $(BUILD)/windows-$$path -j $(JOBS) --target output_module || exit 1; \
	done
	tests/windows/run_windows_tests.sh $(BUILD)/windows $(BUILD)/release $(WINDOWS_JOBS) \
	  $(foreach path,$(WINDOWS_FORCED_PATHS),$(BUILD)/windows-$(path)/output_module.dll)

# The whole project (module, raster path, tools, filter, printer
# application) and its tests cross-built for arm64 and run under qemu-user
# (the NEON kernels against the scalar reference among them). The front
# ends' arm64 libraries are Debian's arm64 packages unpacked into
# $(ARM64_SYSROOT) (make arm64-sysroot, cmake/arm64-sysroot.sh: downloaded
# once, never installed): the libraries they link (libpng, LittleCMS,
# libcups, PAPPL, Avahi's client, PAM and its modules for the application's
# logins, the C++ runtime) and what those need. The tests start the programs
# under qemu-user as well; the host's own programs they use (Ghostscript,
# ipptool, cupsd, Chromium) run natively. tests/CMakeLists.txt names the
# tests left out under the emulator, and why.
ARM64_SYSROOT := $(abspath $(BUILD))/arm64-sysroot
ARM64_SYSROOT_PACKAGES := libpng-dev liblcms2-dev libcups2-dev libpappl-dev libavahi-client-dev libpam0g-dev libpam-modules \
  libstdc++6 libgcc-s1
arm64-sysroot:
	cmake/arm64-sysroot.sh $(ARM64_SYSROOT) $(ARM64_SYSROOT_PACKAGES)

test-arm64: arm64-sysroot
	cmake -S . -B $(BUILD)/arm64 -DCMAKE_BUILD_TYPE=Release -DOM_WERROR=ON -DOM_BUILD_BENCH=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DOM_ARM64_SYSROOT=$(ARM64_SYSROOT)
	cmake --build $(BUILD)/arm64 -j $(JOBS)
	cd $(BUILD)/arm64 && ctest --output-on-failure -j $(CTEST_JOBS)

# cmake --install into a fresh prefix; a C99 host built by pkg-config and by
# find_package against it.
test-package:
	JOBS=$(JOBS) tests/package/run_package_test.sh $(BUILD)/package

# The Debian packages (debian/), built by dpkg-buildpackage from a copy of
# the tree: $(BUILD)/deb/*.deb. Install them with
#   sudo apt install ./build/deb/*.deb
deb:
	JOBS=$(JOBS) dist/build-deb.sh $(BUILD)/deb

# The packages as users get them: lintian, installed with apt (as root),
# the tools, the filter and PPD in a scratch cupsd, the service as its unit
# starts it, and apt purge leaving nothing behind.
test-deb: deb
	tests/package/run_deb_test.sh $(BUILD)/deb $(BUILD)/deb-test

# The Windows download: the DLL of the cross build above, its import library,
# the .def and the header in $(BUILD)/dist/output-module-VERSION-windows-x64.zip.
dist-windows:
	$(WINDOWS_CONFIGURE)
	cmake --build $(BUILD)/windows -j $(JOBS) --target output_module
	dist/windows-zip.sh $(BUILD)/windows $(BUILD)/dist

# The zip unpacked: its DLL's tables, and a C host built against its header
# and import library alone, run under Wine (in the DLL tests' Wine prefix).
test-dist-windows: dist-windows
	tests/package/run_windows_zip_test.sh $(BUILD)/dist/output-module-*-windows-x64.zip $(BUILD)/dist-test \
	  $(BUILD)/windows/wineprefix

# Every fuzz target built with clang, libFuzzer, ASan and UBSan (optimised,
# assertions on), then run over its corpus and fuzzed for SMOKE_SECONDS.
FUZZ_BUILD := $(BUILD)/fuzz
SMOKE_SECONDS ?= 5
build-fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  "-DCMAKE_C_FLAGS_DEBUG=-g -O2" "-DCMAKE_CXX_FLAGS_DEBUG=-g -O2" -DOM_FUZZ=ON -DOM_BUILD_BENCH=OFF -DOM_WERROR=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

test-fuzz: build-fuzz
	fuzz/run_fuzzers.sh smoke $(FUZZ_BUILD)/fuzz $(SMOKE_SECONDS) $(JOBS)

# The packages first, then the test runs (in parallel under make -j).
TEST_TARGETS := test-release test-sanitize test-fuzz test-windows test-package test-deb test-dist-windows test-arm64
test: deps
	$(MAKE) --no-print-directory $(TEST_TARGETS)

# Long campaigns: FUZZ_PARALLEL targets at a time, FUZZ_WORKERS processes
# each, FUZZ_SECONDS per target (FUZZ_TARGETS="a b" for only some of
# fuzz/targets.conf); corpora and findings stay in
# $(BUILD)/fuzz-work/<target>/. Copy an input that found something into
# fuzz/corpus/<target>/ once it is fixed, so it replays in every test run.
FUZZ_SECONDS ?= 600
FUZZ_PARALLEL ?= 2
FUZZ_WORKERS ?= 1
fuzz: build-fuzz
	FUZZ_TARGETS="$(FUZZ_TARGETS)" fuzz/run_fuzzers.sh campaign $(FUZZ_BUILD)/fuzz $(FUZZ_SECONDS) $(FUZZ_PARALLEL) $(FUZZ_WORKERS) \
	  $(abspath $(BUILD))/fuzz-work

# The tests built with gcc's coverage counters; gcovr prints line and
# branch coverage of the module's folders. The failing side of an
# OM_ASSERT is an invariant no input reaches: its branches are left out.
COVERAGE_BUILD := $(BUILD)/coverage
MODULE_DIRS := base interface job stream mode raster band
GCOVR := gcovr -r . --object-directory $(COVERAGE_BUILD) $(foreach d,$(MODULE_DIRS),--filter '$(d)/') \
  --exclude 'base/alloc_windows.cpp' --exclude-directories '.*/CMakeFiles/[0-9][^/]*' \
  --exclude-unreachable-branches --exclude-throw-branches --exclude-branches-by-pattern '.*\bOM_ASSERT\('
coverage:
	cmake -S . -B $(COVERAGE_BUILD) -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS=--coverage" \
	  "-DCMAKE_EXE_LINKER_FLAGS=--coverage" "-DCMAKE_SHARED_LINKER_FLAGS=--coverage" -DOM_BUILD_BENCH=OFF
	find $(COVERAGE_BUILD) -name '*.gcda' -delete
	cmake --build $(COVERAGE_BUILD) -j $(JOBS)
	cd $(COVERAGE_BUILD) && ctest -j $(JOBS) --output-on-failure > ctest.log || { tail -40 ctest.log; exit 1; }
	@echo; echo "== lines"; $(GCOVR) --print-summary
	@echo; echo "== branches"; $(GCOVR) --branches --print-summary

# Benchmarks (not part of make test): whole pages through the shipped
# library next to a read pass and libtiff's PackBits, with the ratios; then
# the whole path (bench/end_to_end_bench.sh): the filter and the printer
# application on an A4 page next to Ghostscript (E2E_RUNS runs a case;
# E2E_PARTS="filter" or "app" for one of them, "" for none).
#   make bench [OM_SIMD=auto|scalar|sse2|avx2|avx512] [BENCH_ARGS=--benchmark_filter=text]
BENCH_PACKAGES := libtiff-dev libbenchmark-dev libpng-dev pkg-config
OM_SIMD ?= auto
BENCH_ARGS ?=
E2E_RUNS ?= 5
E2E_PARTS ?= filter app

deps-bench:
	$(call apt_install,$(BENCH_PACKAGES))

bench: deps deps-bench
	cmake -S . -B $(BUILD)/bench-$(OM_SIMD) -DCMAKE_BUILD_TYPE=Release -DOM_BUILD_TESTS=OFF -DOM_SIMD=$(OM_SIMD)
	cmake --build $(BUILD)/bench-$(OM_SIMD) -j $(JOBS) --target page_bench om-rastertoprn om-printer-app
	$(BUILD)/bench-$(OM_SIMD)/bench/page_bench $(BENCH_ARGS)
	if [ -n "$(E2E_PARTS)" ]; then bench/end_to_end_bench.sh $(BUILD)/bench-$(OM_SIMD) $(E2E_RUNS) "$(E2E_PARTS)"; fi

# The sample page: om-sample draws it, om-print prints it through the module,
# om-dump sums the stream up and om-render draws the stream back.
SAMPLE := $(BUILD)/sample
TOOLS := $(BUILD)/run/bin
SAMPLE_SIZE := --width 1240 --height 1754

# The library and the tools only, in a build folder of their own (its
# options would otherwise stay in build/release's cache): no tests,
# benchmarks, filter or printer application.
run: deps-run
	cmake -S . -B $(BUILD)/run -DCMAKE_BUILD_TYPE=Release -DOM_BUILD_TESTS=OFF -DOM_BUILD_BENCH=OFF \
	  -DOM_BUILD_FILTER=OFF -DOM_BUILD_PRINTER_APP=OFF
	cmake --build $(BUILD)/run -j $(JOBS) --target om-sample om-print om-dump om-render
	@mkdir -p $(SAMPLE)
	$(TOOLS)/om-sample $(SAMPLE_SIZE) -o $(SAMPLE)/sample.png
	$(TOOLS)/om-print --mode cmyk -o $(SAMPLE)/sample.prn $(SAMPLE)/sample.png
	$(TOOLS)/om-dump -o $(SAMPLE)/sample-dump.txt $(SAMPLE)/sample.prn
	@echo; $(TOOLS)/om-dump --summary $(SAMPLE)/sample.prn; echo
	$(TOOLS)/om-render $(SAMPLE_SIZE) --planes -o $(SAMPLE)/preview.png $(SAMPLE)/sample.prn
	@echo
	@echo "sample page     $(SAMPLE)/sample.png"
	@echo "command stream  $(SAMPLE)/sample.prn ($$(stat -c %s $(SAMPLE)/sample.prn) bytes)"
	@echo "listing         $(SAMPLE)/sample-dump.txt"
	@echo "preview         $(SAMPLE)/preview.png (planes: $(SAMPLE)/preview-C.png ...)"

clean:
	rm -rf $(BUILD)
