# The two commands of the README:
#   make run    build everything and print the bundled sample page
#   make test   install what is missing, build, run every test (plain and
#               sanitized builds)
# Both install the Debian packages they need with apt-get (run as root).

SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build

APT_PACKAGES := cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev libpng-dev pkg-config binutils

.PHONY: all deps build test test-release test-sanitize run clean

all: build

# Installs the packages that are missing (apt-get update only when needed).
deps:
	@missing=""; for p in $(APT_PACKAGES); do \
	  dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD)/release -j $(JOBS)

test-release: build
	cd $(BUILD)/release && ctest --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(BUILD)/sanitize -DCMAKE_BUILD_TYPE=Debug -DOM_SANITIZE=ON -DOM_BUILD_BENCH=OFF
	cmake --build $(BUILD)/sanitize -j $(JOBS)
	cd $(BUILD)/sanitize && ctest --output-on-failure -j $(JOBS)

test: test-release test-sanitize

clean:
	rm -rf $(BUILD)
