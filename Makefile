# make run   installs missing packages, builds, starts the program
# make test  installs missing packages, builds, runs every test (plain, sanitized, fuzzed)
JOBS ?= $(shell nproc)
export JOBS
BUILD ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
TSAN_BUILD ?= build-tsan
# The folders whose tests also run under ThreadSanitizer: the threaded code.
TSAN_LABELS ?= ^(voip_client|app|platform)$$

.PHONY: all deps build build-program build-asan build-tsan build-fuzz test test-plain test-asan test-tsan run bench fuzz clean session-recovery

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

$(FUZZ_BUILD)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_FUZZ=ON

$(ASAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_BUILD_BENCH=OFF

$(TSAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_TSAN=ON -DQV_BUILD_BENCH=OFF

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

build-asan: deps $(ASAN_BUILD)/CMakeCache.txt
	cmake --build $(ASAN_BUILD) -j $(JOBS)

build-tsan: deps $(TSAN_BUILD)/CMakeCache.txt
	cmake --build $(TSAN_BUILD) -j $(JOBS)

test-tsan: build-tsan
	scripts/run-tests $(TSAN_BUILD) -L '$(TSAN_LABELS)'

test-plain: build
	scripts/run-tests $(BUILD)

test-asan: build-asan
	scripts/run-tests $(ASAN_BUILD)

build-fuzz: deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

# Each fuzz target runs for QV_FUZZ_SECONDS (default 30), all in parallel.
fuzz: build-fuzz
	scripts/run-fuzz $(FUZZ_BUILD)

# The development server with 100 clients in waves for three minutes, then
# through a 30 s outage (SOAK_ARGS adds options); not part of make test.
.PHONY: soak
soak: build
	$(BUILD)/devserver/devserver_soak $(SOAK_ARGS)
	$(BUILD)/devserver/devserver_soak --mode outage

test: fuzz test-plain test-asan test-tsan

# The display is checked first, so a machine without one hears so at once, in
# one line, rather than after the build (and make run fails).
run:
	@scripts/run-program --check-display
	@$(MAKE) --no-print-directory build-program && scripts/run-program $(BUILD)

# Only what make run starts: the program and the development server.
build-program: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target velmo-collab devserver

bench: build
	scripts/run-benchmarks $(BUILD)

# The session's recovery from ten 2 s and three 30 s server outages (not part
# of test: it takes minutes).
session-recovery: build
	scripts/session-recovery $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
