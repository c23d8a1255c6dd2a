# The only commands a newcomer needs: `make run`, `make test` (and `make build`).
BUILD_DIR  ?= build
BUILD_TYPE ?= RelWithDebInfo

.PHONY: all build run test bench deps configure clean

all: build

deps:
	@tools/setup-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR)

run: build
	./$(BUILD_DIR)/lumaro

# Besides the default build: the unit tier again under ASan and UBSan.
test: build
	@cmake --build $(BUILD_DIR) --target host_tests_asan
	ctest --test-dir $(BUILD_DIR) --output-on-failure

# Benchmarks against a bare WebKit window and a native GTK to-do app; prints a table.
bench: deps
	@tools/setup-deps tools/debian-packages-bench.txt
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DLUMARO_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR)
	node bench/run.mjs

clean:
	rm -rf $(BUILD_DIR)
