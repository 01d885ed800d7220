# OMBRIX: `make` builds, `make run` installs what is missing and shows the driver at work
# through unixODBC, `make test` installs what is missing and runs every test (plain build,
# then the AddressSanitizer build, then the tests that start threads under ThreadSanitizer).
BUILD_DIR ?= build
SANITIZE_DIR ?= build-asan
TSAN_DIR ?= build-tsan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build run test test-plain test-sanitize test-tsan bench clean

all: build

deps:
	@scripts/install-deps.sh

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD_DIR) -j$(JOBS)

run: deps
	@$(MAKE) --no-print-directory build
	@scripts/run-demo.sh $(BUILD_DIR)

# The application workloads side by side with the SQLite ODBC driver: BENCH_ROWS rows,
# BENCH_ROUNDS rounds, one table of medians at the end.
BENCH_ROWS ?= 1000000
BENCH_ROUNDS ?= 3
bench: deps
	@$(MAKE) --no-print-directory build
	$(BUILD_DIR)/tests/ombrix_peer_bench --rows $(BENCH_ROWS) --rounds $(BENCH_ROUNDS) --dir $(BUILD_DIR)/peer-bench

test: test-plain test-sanitize test-tsan

test-plain: deps
	@$(MAKE) --no-print-directory build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j$(JOBS)

test-sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=ON -DOMBRIX_BENCHMARKS=OFF
	cmake --build $(SANITIZE_DIR) -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j$(JOBS)

# Only the library and the tests labelled "threads" are built here (the files that hold them).
test-tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_TSAN=ON -DOMBRIX_BENCHMARKS=OFF
	cmake --build $(TSAN_DIR) -j$(JOBS) --target ombrix_unit_tests ombrix_export_tests
	TSAN_OPTIONS=second_deadlock_stack=1 \
	  ctest --test-dir $(TSAN_DIR) -L threads --output-on-failure -j$(JOBS)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(TSAN_DIR)
