# Two entry points for a fresh Debian 12 machine (run as root):
#   make run   installs what is missing, builds and starts the server
#   make test  installs what is missing, builds and runs every test
BUILD ?= build
JOBS ?= $(shell nproc)

FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: setup build run test bench bench-micro fuzz clean

setup:
	@bash scripts/setup.sh

build: setup
	@test -f $(BUILD)/build.ninja || cmake -S . -B $(BUILD) -G Ninja >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/quorvin

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The hot paths side by side with nginx and a raw SQLite loop (installs wrk
# and nginx-light when missing); see bench/hot_paths.py.
bench: build
	@BUILD=$(BUILD) python3 bench/hot_paths.py

# The in-process micro benchmarks.
bench-micro: build
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b; done

# Sanitizer build of the fuzz targets, each run for FUZZ_SECONDS (not part of
# `make test`); see scripts/fuzz.sh.
fuzz: setup
	@test -f $(FUZZ_BUILD)/build.ninja || cmake -S . -B $(FUZZ_BUILD) -G Ninja -DQUORVIN_FUZZ=ON \
	  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
	@cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@bash scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
