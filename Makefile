# Top-level entry points. `make demo` and `make test` install what is missing
# (Debian packages, when run as root), configure, build and run.
BUILD      ?= build
BUILD_ASAN ?= build-asan
BUILD_TSAN ?= build-tsan
BUILD_FUZZ ?= build-fuzz
BUILD_BENCH ?= build-bench
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=

# Quiet by default: make's directory lines, CMake's status lines and the
# progress of the build and of ctest are left out (on a terminal the latest
# progress line stands alone), warnings, errors and failures come through.
# V=1 gives the full output.
ifeq ($(V),1)
QUIET        :=
CMAKE_QUIET  :=
BUILD_VERBOSE := --verbose
else
MAKEFLAGS    += --no-print-directory
QUIET        := sh tools/quiet.sh
CMAKE_QUIET  := --log-level=WARNING
BUILD_VERBOSE :=
.SILENT:
endif

# Debian packages the build and the tests need. libexpat1-dev is always asked
# for, since that is what brings the parser's security updates. apt-get waits
# for the package lock that another apt-get holds (two targets run at once)
# rather than failing.
APT_GET = apt-get -o DPkg::Lock::Timeout=600
PACKAGES = cmake make g++ pkg-config libexpat1-dev libgtest-dev libgmock-dev \
           libxml2-utils clang libclang-rt-14-dev
# pugixml: the parser benchmark's and the peer exporter's only.
BENCH_PACKAGES = libbenchmark-dev libmuparser-dev libpugixml-dev

.PHONY: all deps bench-deps configure build test demo asan tsan fuzz bench install clean

all: build

deps:
	@if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then \
	  export DEBIAN_FRONTEND=noninteractive; \
	  $(APT_GET) install -y --no-install-recommends $(PACKAGES) >/dev/null 2>&1 || \
	  { $(APT_GET) update >/dev/null && $(APT_GET) install -y --no-install-recommends $(PACKAGES); }; \
	else \
	  for p in cmake g++ xmllint; do command -v $$p >/dev/null || echo "warning: $$p not found; install: $(PACKAGES)"; done; \
	fi

bench-deps: deps
	@if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then \
	  export DEBIAN_FRONTEND=noninteractive; \
	  $(APT_GET) install -y --no-install-recommends $(BENCH_PACKAGES) >/dev/null 2>&1 || \
	  { $(APT_GET) update >/dev/null && $(APT_GET) install -y --no-install-recommends $(BENCH_PACKAGES); }; \
	fi

$(BUILD)/CMakeCache.txt: | deps
	$(QUIET) cmake -S . -B $(BUILD) $(CMAKE_QUIET) $(CMAKE_ARGS)

configure: deps
	$(QUIET) cmake -S . -B $(BUILD) $(CMAKE_QUIET) $(CMAKE_ARGS)

build: deps $(BUILD)/CMakeCache.txt
	$(QUIET) cmake --build $(BUILD) -j $(JOBS) $(BUILD_VERBOSE)

test: build
	$(QUIET) ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	@sh tools/demo.sh $(BUILD)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	$(QUIET) cmake -S . -B $(BUILD_ASAN) -DZPWKW_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_QUIET) $(CMAKE_ARGS)
	$(QUIET) cmake --build $(BUILD_ASAN) -j $(JOBS) $(BUILD_VERBOSE)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  $(QUIET) ctest --test-dir $(BUILD_ASAN) --output-on-failure -j $(JOBS)

# The whole suite under ThreadSanitizer: the parallel writer's workers and
# everything else that runs on several threads.
tsan: deps
	$(QUIET) cmake -S . -B $(BUILD_TSAN) -DZPWKW_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_QUIET) $(CMAKE_ARGS)
	$(QUIET) cmake --build $(BUILD_TSAN) -j $(JOBS) $(BUILD_VERBOSE)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
	  $(QUIET) ctest --test-dir $(BUILD_TSAN) --output-on-failure -j $(JOBS)

# libFuzzer targets: replay the corpus, then run each for FUZZ_SECONDS.
FUZZ_SECONDS ?= 30
fuzz: deps
	CC=clang CXX=clang++ $(QUIET) cmake -S . -B $(BUILD_FUZZ) -DZPWKW_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_QUIET) $(CMAKE_ARGS)
	$(QUIET) cmake --build $(BUILD_FUZZ) -j $(JOBS) $(BUILD_VERBOSE)
	sh fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_SECONDS)

bench: bench-deps
	$(QUIET) cmake -S . -B $(BUILD_BENCH) -DZPWKW_BENCH=ON -DZPWKW_TESTS=OFF -DCMAKE_BUILD_TYPE=Release $(CMAKE_QUIET) $(CMAKE_ARGS)
	$(QUIET) cmake --build $(BUILD_BENCH) -j $(JOBS) $(BUILD_VERBOSE)
	sh bench/run.sh $(BUILD_BENCH)

install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX),)

clean:
	rm -rf $(BUILD) $(BUILD_ASAN) $(BUILD_TSAN) $(BUILD_FUZZ) $(BUILD_BENCH)
