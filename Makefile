# The only commands a newcomer needs: `make run`, `make test` (and `make build`).
BUILD_DIR  ?= build
# make install: where to (DESTDIR, when set, is put in front of it).
PREFIX     ?= /usr/local
BUILD_TYPE ?= RelWithDebInfo
# The bridge fuzzer: a clang build of its own, and its working corpus and reproducers.
FUZZ_DIR   ?= $(BUILD_DIR)/fuzz
FUZZER     := $(abspath $(FUZZ_DIR))/bridge_fuzzer
FUZZ_WORK  ?= $(BUILD_DIR)/fuzz-work

.PHONY: all build run test bench soak deps configure clean fuzz fuzz-build stress install uninstall package

all: build

deps:
	@tools/setup-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DLUMARO_FUZZER=$(FUZZER) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR)

run: build
	./$(BUILD_DIR)/lumaro

# What was installed is noted, so that `make uninstall` can remove exactly that.
install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)
	cp $(BUILD_DIR)/install_manifest.txt $(BUILD_DIR)/installed-files.txt

uninstall:
	@test -f $(BUILD_DIR)/installed-files.txt || { echo "make uninstall: nothing was installed by make install from $(BUILD_DIR)" >&2; exit 1; }
	xargs -d '\n' rm -f -- < $(BUILD_DIR)/installed-files.txt
	rm -f $(BUILD_DIR)/installed-files.txt

# build/lumaro_<version>_<arch>.deb
package: build
	cd $(BUILD_DIR) && cpack --config CPackConfig.cmake

# Besides the default build: the unit tier again under ASan and UBSan, and the bridge fuzzer,
# whose short form runs as the test fuzz_bridge.
test: build fuzz-build
	@cmake --build $(BUILD_DIR) --target host_tests_asan
	ctest --test-dir $(BUILD_DIR) --output-on-failure

fuzz-build: deps
	@CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DLUMARO_FUZZ=ON >/dev/null
	@cmake --build $(FUZZ_DIR) --target bridge_fuzzer

# The long form: an hour or 10 million inputs, whichever comes first. FUZZ_ARGS adds libFuzzer
# options, which win over the defaults (e.g. FUZZ_ARGS=-max_total_time=600).
fuzz: fuzz-build
	tests/fuzz/run-bridge-fuzzer $(FUZZER) long $(FUZZ_WORK) $(FUZZ_ARGS)

# The long forms of the fault tests that make test runs briefly: 200 kills during writes, 200
# during restores, 50 starts at once 20 times over, 1,000 random changes synced between two
# planners and a CalDAV server, then an hour of fuzzing.
stress: build
	LUMARO_BIN=$(abspath $(BUILD_DIR))/lumaro LUMARO_CRASH_CYCLES=200 LUMARO_RESTORE_CYCLES=200 \
	  LUMARO_RACE=50x20 LUMARO_SYNC_OPS=1000 node --test --test-concurrency=1 tests/e2e/crash_writes.test.mjs \
	  tests/e2e/restore_crash.test.mjs tests/e2e/instance_race.test.mjs tests/e2e/sync_stress.test.mjs
	$(MAKE) fuzz

# Benchmarks against a bare WebKit window and a native GTK to-do app; prints a table.
bench: deps
	@tools/setup-deps tools/debian-packages-bench.txt
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DLUMARO_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR)
	node bench/run.mjs

# Hours of simulated use of the real program (2 h; SOAK_HOURS=0.1 for 6 minutes, SOAK_SEED to
# repeat a run), sampled every minute; prints its bars and exits 1 when one fails. Not part of
# `make test`. See bench/README.md.
soak: deps
	@tools/setup-deps tools/debian-packages-bench.txt
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DLUMARO_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR)
	BUILD_DIR=$(BUILD_DIR) node bench/soak.mjs

clean:
	rm -rf $(BUILD_DIR)
