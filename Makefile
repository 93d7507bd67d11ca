# The two commands a newcomer needs: `make run` and `make test`.
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)

.PHONY: deps configure build test test-sanitize test-tsan run bench format clean

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 300

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRINDEX_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS) --timeout 600

# The whole suite once more under ThreadSanitizer.
test-tsan: deps
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDEX_TSAN=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 ctest --output-on-failure -j $(JOBS) --timeout 600

# Starts the program on this display against the sample service; the game's
# files go to a Wine prefix of its own under the build folder.
run:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set);" \
	       "run it from a desktop session, or use 'make test' for the headless suite" >&2; \
	  exit 1; \
	fi
	$(MAKE) build
	bash scripts/run-demo $(BUILD)

bench: build
	for b in $(BUILD)/bench/bench_*; do SDL_VIDEODRIVER=dummy $$b || exit 1; done

format:
	find src tests bench sample-service -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)

# Each libFuzzer target of fuzz/ for FUZZ_SECONDS, built with clang in a folder of
# its own; every target runs, and the run fails if any of them found a fault. New inputs gather in $(FUZZ_BUILD)/corpus/<target>/ and a fault leaves
# its input in $(FUZZ_BUILD)/findings/<target>/; once the fault is mended, that
# input goes into fuzz/findings/<target>/, where `make test` replays it.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60

.PHONY: fuzz
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRINDEX_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzzers
	status=0; \
	for source in fuzz/*_fuzz.cpp; do \
	  name=$$(basename $$source _fuzz.cpp); \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$name $(FUZZ_BUILD)/findings/$$name; \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$name -max_total_time=$(FUZZ_SECONDS) \
	    -artifact_prefix=$(FUZZ_BUILD)/findings/$$name/ \
	    $(FUZZ_BUILD)/corpus/$$name fuzz/corpus/$$name || status=1; \
	done; \
	exit $$status
