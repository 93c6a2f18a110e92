# The two commands of the README:
#   make run    build everything and print the bundled sample page
#   make test   install what is missing, build, run every test (plain and
#               sanitized builds)
# Both install the Debian packages they need with apt-get (run as root).

SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build

APT_PACKAGES := cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libpng-dev pkg-config binutils
# The front ends: libcups for the CUPS raster filter, cupstestppd (cups-client)
# for its PPD, Ghostscript for the raster the tests print. Installed without
# recommends, which would bring CUPS daemons and printer drivers along.
FRONTEND_PACKAGES := libcups2-dev cups-client ghostscript
# man, for the packaging test to read the tools' installed manual pages.
MAN_PACKAGES := man-db
# The Windows DLL: cross compilers and Wine to run its test host.
WINDOWS_PACKAGES := g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine wine64
# Generated jobs compared between the DLL and the Linux library.
WINDOWS_JOBS ?= 300

.PHONY: all deps deps-windows build test test-release test-sanitize test-windows test-package run clean

all: build

# Installs the packages of $(1) that are missing (apt-get update only when needed).
# $(2): more apt-get install options.
define apt_install
	@missing=""; for p in $(1); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $(2) $$missing; \
	fi
endef

deps:
	$(call apt_install,$(APT_PACKAGES))
	$(call apt_install,$(FRONTEND_PACKAGES),--no-install-recommends)
	$(call apt_install,$(MAN_PACKAGES),--no-install-recommends)

deps-windows:
	$(call apt_install,$(WINDOWS_PACKAGES))

build: deps
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)/release -j $(JOBS)

test-release: build
	cd $(BUILD)/release && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(BUILD)/sanitize -DCMAKE_BUILD_TYPE=Debug -DOM_SANITIZE=ON -DOM_BUILD_BENCH=OFF
	cmake --build $(BUILD)/sanitize -j $(JOBS)
	cd $(BUILD)/sanitize && ctest --output-on-failure -j $(JOBS)

# The DLL (mingw-w64 cross build) under Wine: exports and imports, the
# worked page, and generated jobs identical to the Linux library's.
test-windows: deps deps-windows
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)/release -j $(JOBS) --target om_jobs_linux
	cmake -S . -B $(BUILD)/windows -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
	cmake --build $(BUILD)/windows -j $(JOBS) --target output_module om_windows_host
	tests/windows/run_windows_tests.sh $(BUILD)/windows $(BUILD)/release $(WINDOWS_JOBS)

# cmake --install into a fresh prefix; a C99 host built by pkg-config and by
# find_package against it.
test-package: deps
	tests/package/run_package_test.sh $(BUILD)/package

test: test-release test-sanitize test-windows test-package

# The sample page: om-sample draws it, om-print prints it through the module,
# om-dump sums the stream up and om-render draws the stream back.
SAMPLE := $(BUILD)/sample
TOOLS := $(BUILD)/release/bin
SAMPLE_SIZE := --width 1240 --height 1754

run: deps build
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
