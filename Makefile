# make test: set up, build with warnings as errors, fuzz for a bounded time,
#            run every test. make demo: set up, build, run the main job on the
#            bundled samples.
BUILD        ?= build
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 20
JOBS         ?= $(shell nproc)

.PHONY: test demo setup build fuzz clean

setup:
	@tools/setup.sh

build: setup
	cmake -S . -B $(BUILD) -G Ninja -DTIGHTWRAP_WERROR=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

fuzz: setup
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DTIGHTWRAP_WERROR=ON \
	    -DTIGHTWRAP_FUZZ=ON -DTIGHTWRAP_TESTS=OFF -DTIGHTWRAP_BENCH=OFF >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	tools/run-fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

test: fuzz build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	tools/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) demo
