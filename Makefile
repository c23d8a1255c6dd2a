# The only commands a newcomer needs: `make run`, `make test` (and `make build`).
BUILD_DIR  ?= build
BUILD_TYPE ?= RelWithDebInfo

.PHONY: all build run test deps configure clean

all: build

deps:
	@tools/setup-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR)

run: build
	./$(BUILD_DIR)/lumaro

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure

clean:
	rm -rf $(BUILD_DIR)
