# A thin layer over the CMake presets: `make run` and `make test` are all a
# newcomer needs.

.PHONY: all deps test-deps build run test test-xterm build-default test-default build-asan test-asan test-package build-arm64 test-arm64 test-package-arm64 bench clean

all: build

# What building and running need; the tests' tools come with `make test`.
deps:
	@sh scripts/deps.sh run

test-deps:
	@sh scripts/deps.sh test

# The program alone, without the tests (and so without gtest).
build: deps
	cmake --preset default -DZRN_TESTS=OFF
	cmake --build --preset default

# Starts the program on the simulated board, in examples/ so that its
# init.cfg is loaded.
run: build
	cd examples && ../build/default/zrn5130 --simulate

# Everything CI checks, on three sides at once: the sanitizer build and its
# tests; the Release build, its tests and the package at a low priority; and,
# at the same low priority, the arm64 build (cross-compiled), its tests under
# qemu-user, its VM test on the arm64 kernel and its package.
# The low-priority sides take what the sanitizer side leaves idle: the gaps
# of a build, and the cores while the end-to-end tests wait on the program's
# fixed pauses.  Each side compiles one file per core, not more, so that the
# sides do not crowd each other out.  Each step's output is printed whole
# when it ends.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The sanitizer side's tests run one per core, and never fewer than six: the
# end-to-end tests spend most of their time in the program's fixed pauses,
# so on a small machine six of them share two cores well.
ASAN_TEST_JOBS ?= $(shell n=$$(nproc 2>/dev/null || echo 2); [ "$$n" -gt 6 ] && echo "$$n" || echo 6)

test: test-deps
	@$(MAKE) --no-print-directory -j5 --output-sync=target test-asan test-default test-package \
		test-arm64 test-package-arm64
	@$(MAKE) --no-print-directory test-xterm

# The real xterm's tests, on their own once everything else is done: they
# wait on a real X terminal's answers to the program's questions, which a
# machine busy with builds and virtual machines can hold back too long.
test-xterm:
	ctest --preset default -L xterm
	ctest --preset arm64 -L xterm

# The Release build a packager makes (warnings are errors here, not in a
# packager's plain build): the program `make run` starts, its unit and
# screen tests.
build-default: test-deps
	cmake --preset default -DZRN_TESTS=ON
	nice -n 15 cmake --build --preset default --parallel $(JOBS)

test-default: build-default
	nice -n 15 ctest --preset default --parallel $(JOBS) -LE xterm

# The sanitizer build: the unit tests again, and the end-to-end tests, which
# run side by side.
build-asan: test-deps
	cmake --preset asan
	cmake --build --preset asan --parallel $(JOBS)

test-asan: build-asan
	ctest --preset asan --parallel $(ASAN_TEST_JOBS)

# The Debian package of the Release build, unpacked and checked.
test-package: build-default
	nice -n 15 sh tests/package/check_deb.sh build/default

# The arm64 build a Raspberry Pi user installs, cross-compiled; its unit and
# screen tests run under qemu-aarch64-static, its VM test boots Debian's arm64
# kernel (see CMakePresets.json and tests/CMakeLists.txt).
build-arm64: test-deps
	cmake --preset arm64 -DZRN_TESTS=ON
	nice -n 15 cmake --build --preset arm64 --parallel $(JOBS)

test-arm64: build-arm64
	nice -n 15 ctest --preset arm64 --parallel $(JOBS) -LE xterm

test-package-arm64: build-arm64
	nice -n 15 sh tests/package/check_deb.sh build/arm64

bench: build
	sh bench/run

clean:
	rm -rf build
