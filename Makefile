# Front door for map makers and developers: each target installs what is missing, then builds.
#   make demo        build, compile an example and fill its visibility table, check and report on
#                    it, and show zonec on a small compiled map
#   make test        build and run the whole test suite
#   make test-asan   the test suite under AddressSanitizer and UndefinedBehaviorSanitizer
#   make test-clang  the test suite built with clang++ (its own folder, CLANG_BUILD)
#   make fuzz-smoke  build the libFuzzer targets (clang++) and run each for FUZZ_SECONDS on a copy
#                    of its corpus, fuzz/corpus/<target>
#   make fuzz-seeds  write the seed inputs fuzz/corpus/*/seed_* again with the seed generator
#   make test-views  the tests that open the views in a headless browser (installs it)
#   make readme-pictures  the README's pictures of the views, docs/*.png
#   make format-check  clang-format --dry-run over src tools tests bench fuzz; fails on a change
#   make tidy        clang-tidy with .clang-tidy over the sources, commands and tests (BUILD's
#                    compile commands); fails on any finding
#   make bench       build a Release folder with the benchmarks and run them (BENCH_ARGS are passed
#                    on, e.g. BENCH_ARGS=--benchmark_filter=Compile); the map sources of BENCH_MAPS
#                    (the corpus beside the project, when there is one) are compiled too
# BUILD (and ASAN_BUILD) may be relative or absolute folders.
BUILD ?= build
ASAN_BUILD ?= build-asan
CLANG_BUILD ?= build-clang
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := map_source map_compile compiled_map entity_text lbm_image pcx_image tga_image \
	decompress_vis portal_file
BENCH_BUILD ?= build-bench
BENCH_MAPS ?= $(wildcard ../shared/corpus)
BENCH_ARGS ?=
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Warnings are errors in every folder configured here, where the compilers are the known ones; a
# folder configured by hand keeps them warnings (ZONE_WERROR is off by default). CMAKE_FLAGS comes
# after, so -DZONE_WERROR=OFF there turns it off.
WERROR_FLAGS := -DZONE_WERROR=ON

# Debian packages the build needs, each as package:file-it-installs. A package is installed only
# when its file is missing; to need another package, add one entry here.
PACKAGES := cmake:/usr/bin/cmake ninja-build:/usr/bin/ninja g++:/usr/bin/g++ \
	libgtest-dev:/usr/include/gtest/gtest.h libgmock-dev:/usr/include/gmock/gmock.h \
	libbenchmark-dev:/usr/include/benchmark/benchmark.h

# The browser tests and the README pictures need a headless browser, and zlib to read its
# screenshots; only those targets install them.
VIEW_PACKAGES := chromium:/usr/bin/chromium zlib1g-dev:/usr/include/zlib.h
test-views readme-pictures: PACKAGES += $(VIEW_PACKAGES)

# The clang builds need clang++; the fuzz targets also its libFuzzer runtime.
CLANG_PACKAGES := clang:/usr/bin/clang++
FUZZ_RUNTIME := $(shell clang++ --print-runtime-dir 2>/dev/null)/libclang_rt.fuzzer-x86_64.a
FUZZ_PACKAGES := $(CLANG_PACKAGES) libclang-rt-dev:$(FUZZ_RUNTIME)
test-clang: PACKAGES += $(CLANG_PACKAGES)
fuzz-build fuzz-smoke fuzz-seeds: PACKAGES += $(FUZZ_PACKAGES)

# The static checks need clang-format and clang-tidy (whose package brings run-clang-tidy).
format-check: PACKAGES += clang-format:/usr/bin/clang-format
tidy: PACKAGES += clang-tidy:/usr/bin/run-clang-tidy

.PHONY: all deps build test format-check tidy test-asan test-clang fuzz-build fuzz-smoke fuzz-seeds test-views readme-pictures bench demo clean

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
	cmake -S . -B $(BUILD) -G Ninja $(WERROR_FLAGS) $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The browser tests (label "views") are left to test-views.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE views

$(ASAN_BUILD)/build.ninja: | deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja $(WERROR_FLAGS) -DZONE_SANITIZE=ON $(CMAKE_FLAGS)

test-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -LE views

FORMAT_DIRS := src tools tests bench fuzz

format-check: deps
	find $(FORMAT_DIRS) \( -name '*.cpp' -o -name '*.h' \) -print | sort | \
		xargs clang-format --dry-run --Werror

# Needs only the configured folder, for its compile commands; the file pattern keeps out
# anything else a CMAKE_FLAGS option adds there (bench, fuzz).
tidy: deps $(BUILD)/build.ninja
	run-clang-tidy -p $(BUILD) -j $(JOBS) -quiet \
		'$(CURDIR)/(src|tools|tests)/'

# Configures again, so that a zlib installed just now is found and the browser tests are built.
test-views: deps
	cmake -S . -B $(BUILD) -G Ninja $(WERROR_FLAGS) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L views --no-tests=error

readme-pictures: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target zonebsp zoneinfo
	./docs/make_pictures.sh $(BUILD) docs

# Timings need optimized code and no test suite; the folder is its own, so that BUILD keeps its
# build type.
$(BENCH_BUILD)/build.ninja: | deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja $(WERROR_FLAGS) -DCMAKE_BUILD_TYPE=Release -DZONE_BENCH=ON -DZONE_TESTS=OFF $(CMAKE_FLAGS)

bench: deps $(BENCH_BUILD)/build.ninja
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target zone_bench zone_mapgen
	ZONE_BENCH_MAPS="$(BENCH_MAPS)" $(BENCH_BUILD)/bench/zone_bench $(BENCH_ARGS)

$(CLANG_BUILD)/build.ninja: | deps
	cmake -S . -B $(CLANG_BUILD) -G Ninja $(WERROR_FLAGS) -DCMAKE_CXX_COMPILER=clang++ $(CMAKE_FLAGS)

test-clang: deps $(CLANG_BUILD)/build.ninja
	cmake --build $(CLANG_BUILD) -j $(JOBS)
	cd $(CLANG_BUILD) && ctest --output-on-failure -j $(JOBS)

# The fuzz targets need no test suite; their library is built with the sanitizers and libFuzzer's
# coverage instrumentation (fuzz/CMakeLists.txt).
$(FUZZ_BUILD)/build.ninja: | deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja $(WERROR_FLAGS) -DCMAKE_CXX_COMPILER=clang++ -DZONE_FUZZ=ON \
		-DZONE_TESTS=OFF $(CMAKE_FLAGS)

fuzz-build: deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all

fuzz-smoke: fuzz-build
	./fuzz/smoke.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

fuzz-seeds: fuzz-build
	$(FUZZ_BUILD)/fuzz/fuzz_seed_generator fuzz/corpus

# The demo builds only the commands it runs, not the test suite.
DEMO_TARGETS := zonec zonebsp zonevis zoneinfo
# The demo's map writer uses only the record layouts, so it needs no library.
DEMO_SOURCES := examples/make_demo_bsp.cpp tests/support/bsp_fixtures.cpp
$(BUILD)/make_demo_bsp: $(DEMO_SOURCES) tests/support/bsp_fixtures.h src/mapfile/bspfile.h | $(BUILD)/build.ninja
	$(CXX) -std=c++20 -O1 -Wall -Wextra -Isrc -Itests $(DEMO_SOURCES) -o $@

demo: deps $(BUILD)/build.ninja $(BUILD)/make_demo_bsp
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	@./examples/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(CLANG_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD)
