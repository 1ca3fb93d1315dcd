# Set-up, build and tests.  Every target installs the missing Debian
# packages it needs first when run as root (the demo only what building the
# programs needs).
BUILD      ?= build
JOBS       ?= $(shell nproc)
CMAKE_GEN  := -DCMAKE_BUILD_TYPE=Release
SAN_FLAGS  := -DCMAKE_BUILD_TYPE=RelWithDebInfo

export UBSAN_OPTIONS = print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS  = detect_leaks=1:abort_on_error=0
export TSAN_OPTIONS  = halt_on_error=1

.PHONY: all deps deps-demo build test demo sanitize tsan fuzz bench clean

all: build

deps:
	@bash scripts/install-deps.sh test

deps-demo:
	@bash scripts/install-deps.sh demo

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DBUILD_TESTING=ON
	cmake --build $(BUILD) -j$(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j$(JOBS)

# Maps the bundled example (examples/) and shows where the SAM file went and
# the run's statistics.
demo: deps-demo
	cmake -S . -B $(BUILD) $(CMAKE_GEN) -DBUILD_TESTING=OFF
	cmake --build $(BUILD) -j$(JOBS) --target talvor brevane colquist
	@bash examples/run_demo.sh $(BUILD)

# Address and undefined-behaviour sanitizers over the whole test suite.
sanitize: deps
	cmake -S . -B build-asan $(SAN_FLAGS) -DTALVOR_SANITIZE=address,undefined \
	      -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=all
	cmake --build build-asan -j$(JOBS)
	ctest --test-dir build-asan --output-on-failure -j$(JOBS)

# Thread sanitizer over the tests of the threaded paths.
tsan: deps
	cmake -S . -B build-tsan $(SAN_FLAGS) -DTALVOR_SANITIZE=thread
	cmake --build build-tsan -j$(JOBS)
	ctest --test-dir build-tsan --output-on-failure -j$(JOBS) -L threaded

# libFuzzer targets, built with clang; FUZZ_SECONDS each.
FUZZ_SECONDS ?= 60
fuzz: deps
	CXX=clang++ cmake -S . -B build-fuzz $(SAN_FLAGS) -DTALVOR_FUZZ=ON \
	      -DTALVOR_SANITIZE=address,undefined
	cmake --build build-fuzz -j$(JOBS) --target fuzzers
	bash scripts/run-fuzzers.sh build-fuzz $(FUZZ_SECONDS)

# Rewrites the expected files of the golden run (tests/data/golden/) from
# this build's output: for a change that is meant to move it.
.PHONY: golden-refresh
golden-refresh: build
	bash tests/e2e/golden_test.sh --refresh $(BUILD)

# The fast voting routes of the candidate search against the plain one
# (TALVOR_PLAIN_VOTES) on the E. coli benchmark reads: the SAM files must be
# the same byte for byte.
PLAIN_BUILD := build-plain
PLAIN_DATA  := $(PLAIN_BUILD)/bench-data
.PHONY: plain-votes-check
plain-votes-check: build
	cmake -S . -B $(PLAIN_BUILD) $(CMAKE_GEN) -DTALVOR_PLAIN_VOTES=ON -DBUILD_TESTING=OFF
	cmake --build $(PLAIN_BUILD) -j$(JOBS) --target talvor
	[ -s $(PLAIN_DATA)/ecoli.fa ] && [ -s $(PLAIN_DATA)/reads.fastq ] || \
	    bash bench/fetch_ecoli_reads.sh $(PLAIN_DATA) 100000 100
	bash tests/e2e/plain_votes_compare.sh $(BUILD) $(PLAIN_BUILD) $(PLAIN_DATA)/reads.fastq $(PLAIN_DATA)/ecoli.fa

bench: build
	@for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf build build-asan build-tsan build-fuzz build-plain
