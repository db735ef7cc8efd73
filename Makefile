# A thin layer over the CMake presets: `make run` and `make test` are all a
# newcomer needs.

.PHONY: all deps build run test test-default test-asan test-release test-package bench clean

all: build

deps:
	@sh scripts/deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default

# Starts the program on the simulated board, in examples/ so that its
# init.cfg is loaded.
run: build
	cd examples && ../build/default/zrn5130 --simulate

test: test-default test-asan test-release test-package

test-default: deps
	cmake --preset default
	cmake --build --preset default
	ctest --preset default -j2

test-asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# The Release configuration a packager builds, with warnings as errors here;
# its unit tests run too (the end-to-end tests run in the sanitizer build).
test-release: deps
	cmake --preset release
	cmake --build --preset release
	ctest --preset release -j2

# The Debian package of the Release build, unpacked and checked.
test-package: test-release
	sh tests/package/check_deb.sh build/release

bench: build
	sh bench/run

clean:
	rm -rf build
