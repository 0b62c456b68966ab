# Front door for map makers and developers: each target installs what is missing, then builds.
#   make demo        build and show zonec on a small compiled map
#   make test        build and run the whole test suite
#   make test-asan   the test suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   make test-views  the tests that open the views in a headless browser (installs it)
#   make readme-pictures  the README's pictures of the views, docs/*.png
# BUILD (and ASAN_BUILD) may be relative or absolute folders.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

# Debian packages the build needs, each as package:file-it-installs. A package is installed only
# when its file is missing; to need another package, add one entry here.
PACKAGES := cmake:/usr/bin/cmake ninja-build:/usr/bin/ninja g++:/usr/bin/g++ \
	libgtest-dev:/usr/include/gtest/gtest.h libgmock-dev:/usr/include/gmock/gmock.h

# The browser tests and the README pictures need a headless browser, and zlib to read its
# screenshots; only those targets install them.
VIEW_PACKAGES := chromium:/usr/bin/chromium zlib1g-dev:/usr/include/zlib.h
test-views readme-pictures: PACKAGES += $(VIEW_PACKAGES)

.PHONY: all deps build test test-asan test-views readme-pictures demo clean

all: build

deps:
	@missing=""; \
	for entry in $(PACKAGES); do \
	  pkg=$${entry%%:*}; file=$${entry#*:}; \
	  [ -e "$$file" ] || missing="$$missing $$pkg"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -q && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -q $$missing; \
	fi

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The browser tests (label "views") are left to test-views.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE views

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DZONE_SANITIZE=ON $(CMAKE_FLAGS)

test-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -LE views

# Configures again, so that a zlib installed just now is found and the browser tests are built.
test-views: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L views --no-tests=error

readme-pictures: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target zonebsp zoneinfo
	./docs/make_pictures.sh $(BUILD) docs

# The demo builds only the commands it runs, not the test suite.
DEMO_TARGETS := zonec zonebsp zoneinfo
# The demo's map writer uses only the record layouts, so it needs no library.
DEMO_SOURCES := examples/make_demo_bsp.cpp tests/support/bsp_fixtures.cpp
$(BUILD)/make_demo_bsp: $(DEMO_SOURCES) tests/support/bsp_fixtures.h src/mapfile/bspfile.h | $(BUILD)/build.ninja
	$(CXX) -std=c++20 -O1 -Wall -Wextra -Isrc -Itests $(DEMO_SOURCES) -o $@

demo: deps $(BUILD)/build.ninja $(BUILD)/make_demo_bsp
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@./examples/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
