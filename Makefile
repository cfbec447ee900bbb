# Two commands for a fresh Debian 12 machine:
#   make run    installs what is missing, builds, and runs the dashboard locally
#   make test   installs what is missing, builds, and runs every test
# and two for installing it:
#   make package   the Debian package build/velk-embedder-ui_<version>_<arch>.deb
#   make install   cmake --install into $(PREFIX) (and $(DESTDIR), if set)
PRESET ?= release
PREFIX ?= /usr/local
BIN := build/$(PRESET)/src/host/velk_embedder_ui

.PHONY: all deps build run install package test check format-check lint-js test-page test-unit test-stress test-asan test-tsan test-e2e test-package test-fuzz fuzz fuzz-build bench format lint clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET)

# Only the server and the OpenRPC document nginx serves are needed to run; tests and benchmarks are
# built by their own targets.
run: deps
	@cmake --preset $(PRESET) >/dev/null
	@cmake --build --preset $(PRESET) --target velk_embedder_ui openrpc
	@scripts/run-local $(BIN)

install: build
	@cmake --install build/$(PRESET) --prefix $(PREFIX)

package: build
	@cpack --preset $(PRESET)

# Everything CI runs: the format check, the JavaScript lint, release unit + integration tests, the
# browser tests, the Debian package's test, the unit and integration tests again under
# AddressSanitizer + UBSan, the server's and the logger's unit and integration tests under
# ThreadSanitizer, and a short run of every fuzzing harness.
test: format-check lint-js test-page check test-package test-asan test-tsan test-fuzz

# The quick loop: release build, unit + integration tests, browser tests.
check: test-unit test-e2e

# The page's pure figures (no DOM), loaded into Node without a browser.
test-page: deps
	@node --test tests/page/

test-unit: build
	@ctest --preset $(PRESET) -j2

test-e2e: build
	@VELK_UI_BINARY=$(abspath $(BIN)) node --test --test-concurrency=1 tests/e2e/

# Builds the package from the release tree into a temporary directory, unpacks it and checks it;
# then installs it in this machine's own system booted in a throw-away container (as root, with
# systemd-nspawn; skipped, saying why, where that cannot be done) and runs the service there.
test-package: build
	@node --test tests/package/

test-asan: deps
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan
	@ctest --preset asan -j2

# The tests labelled logger or server (tests/CMakeLists.txt): every test of src/http, src/host and
# the logger, the read path's stress test among them (3 s).
test-tsan: deps
	@cmake --preset tsan >/dev/null
	@cmake --build --preset tsan
	@ctest --preset tsan -j2

# The read path's randomised stress test for STRESS_SECONDS seconds (make test runs it for 3);
# STRESS_SEED repeats the requests and cuts of a failed run. Run outside ctest, whose time limit
# is a minute.
STRESS_SECONDS ?= 300
test-stress: build
	@VELK_UI_BINARY=$(abspath $(BIN)) VELK_STRESS_SECONDS=$(STRESS_SECONDS) \
	  $(if $(STRESS_SEED),VELK_STRESS_SEED=$(STRESS_SEED)) build/$(PRESET)/tests/integration_server_read_path_stress_test

fuzz-build: deps
	@cmake --preset fuzz >/dev/null
	@cmake --build --preset fuzz

# Every fuzzing harness for FUZZ_SECONDS seconds (default 60), or until FUZZ_RUNS inputs have run.
FUZZ_SECONDS ?= 60
fuzz: fuzz-build
	@FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/run-fuzz

# The smoke run of `make test`: a few seconds per harness.
test-fuzz: fuzz-build
	@FUZZ_SECONDS=5 scripts/run-fuzz

# The benchmark's peers (nginx, h2o) are installed here, not for the tests.
bench: build
	@scripts/install-deps --bench
	@bench/run-all

format: deps
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
	@$(JS_FILES) | xargs node_modules/.bin/prettier --write --log-level warn

# Fails when a C++ file is not formatted as .clang-format says (`make format` fixes it).
format-check: deps
	@git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run -Werror

# The page's, the tests' and the tools' JavaScript: laid out as .prettierrc.json says (`make format`
# fixes it) and free of the errors eslint.config.mjs checks for.
JS_FILES = git ls-files '*.js' '*.mjs' ':!:*.min.js'
lint-js: deps
	@$(JS_FILES) | xargs node_modules/.bin/prettier --check --log-level warn
	@$(JS_FILES) | xargs node_modules/.bin/eslint --max-warnings 0

lint: build
	@git ls-files 'src/*.cpp' | xargs clang-tidy -p build/$(PRESET) --quiet

clean:
	@rm -rf build
