# Top-level entry points. `make test` is what CI runs.
JOBS ?= $(shell nproc)
ASAN_DIR := build/asan
CHECK_DIR := build/check
REL_DIR  := build/release
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
# Seconds each fuzz target runs inside `make test` (a smoke run; `make fuzz` runs long).
CHECK_FUZZ_SECONDS ?= 30
STRESS_DIR := build/stress
STRESS_RECORDS ?= 50000

.PHONY: setup test build-asan bench stress fuzz fuzz-build clean run screenshot release-selector

setup:
	./scripts/setup.sh

# The g++ sanitizer build of the engine and the tests (without the fuzz targets).
build-asan: setup
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DKO_SANITIZE=ON -DKO_BUILD_TESTS=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)

# One clang build holds everything under AddressSanitizer and UndefinedBehaviorSanitizer: the
# libraries (with libFuzzer's coverage instrumentation), the test programs and the fuzz targets.
# CTest runs each fuzz target for CHECK_FUZZ_SECONDS next to the unit tests.
test: setup
	CXX=clang++ cmake -S . -B $(CHECK_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DKO_SANITIZE=ON -DKO_BUILD_TESTS=ON \
	  -DKO_BUILD_FUZZ=ON -DKO_UNITY=ON -DKO_FUZZ_SECONDS=$(CHECK_FUZZ_SECONDS)
	cmake --build $(CHECK_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(CHECK_DIR) --output-on-failure -j $(JOBS)

bench: setup
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DKO_BUILD_TESTS=OFF -DKO_BUILD_BENCH=ON
	cmake --build $(REL_DIR) -j $(JOBS)
	@for b in $(REL_DIR)/bench/*_bench $(REL_DIR)/bench/sqlite_compare; do [ -x "$$b" ] && "$$b" || exit 1; done

# The selector from a release build, started in the build's program folder (its Data folder beside it).
release-selector: setup
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DKO_BUILD_TESTS=OFF -DKO_BUILD_BENCH=ON
	cmake --build $(REL_DIR) -j $(JOBS) --target kesvrf

run: release-selector
	cd $(REL_DIR)/selector && ./kesvrf

# The selector in a fresh program folder under Xvfb: its main window saved as
# build/screenshots/main_window.png, then closed; then every page of the main window with a small
# project, and the About box (build/screenshots/main_*.png, about_box.png).
SHOT_DIR := build/screenshots
screenshot: release-selector
	rm -rf $(SHOT_DIR)/program && mkdir -p $(SHOT_DIR)/program
	cp $(REL_DIR)/selector/kesvrf $(SHOT_DIR)/program/
	KO_SCREENSHOT=$(CURDIR)/$(SHOT_DIR)/main_window.png QT_QPA_PLATFORM=xcb \
	  xvfb-run -a -s "-screen 0 1024x768x24" $(SHOT_DIR)/program/kesvrf
	@echo "$(SHOT_DIR)/main_window.png"
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DKO_SANITIZE=ON -DKO_BUILD_TESTS=ON
	cmake --build $(ASAN_DIR) -j $(JOBS) --target selector_ui_window_screenshots
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/selector/lsan.supp xvfb-run -a -s "-screen 0 1024x768x24" \
	  env QT_QPA_PLATFORM=xcb DBUS_SESSION_BUS_ADDRESS=disabled: \
	  $(ASAN_DIR)/tests/selector_ui_window_screenshots $(CURDIR)/$(SHOT_DIR)

# Two processes appending STRESS_RECORDS records each to one table, in a release build of its own.
stress: setup
	cmake -S . -B $(STRESS_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DKO_BUILD_TESTS=ON
	cmake --build $(STRESS_DIR) -j $(JOBS) --target stress_tests stress_append_worker
	KO_STRESS_RECORDS=$(STRESS_RECORDS) $(STRESS_DIR)/tests/stress_tests

# Builds the libFuzzer targets with clang (sanitizers on).
fuzz-build: setup
	CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DKO_SANITIZE=ON -DKO_BUILD_TESTS=OFF -DKO_BUILD_FUZZ=ON
	cmake --build $(FUZZ_DIR) -j $(JOBS)

# A longer standalone fuzz run: make fuzz FUZZ_SECONDS=600
fuzz: fuzz-build
	@for f in $(FUZZ_DIR)/fuzz/*_fuzz; do [ -x "$$f" ] || continue; \
	  n=$$(basename $$f); mkdir -p $(FUZZ_DIR)/corpus/$$n; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	    $(FUZZ_DIR)/corpus/$$n fuzz/corpus/$$n || exit 1; \
	done

clean:
	rm -rf build
