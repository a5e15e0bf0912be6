# The two commands of the README: `make run` and `make test`.
# Both install what is missing (Debian 12 packages) first.

.PHONY: run test test-tsan lint build-release build-dev build-tsan deps bench screenshot package clean

JOBS ?= $(shell nproc)

deps:
	@scripts/install-deps

build-release: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)

build-dev: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j $(JOBS)

# ThreadSanitizer: only the test programs that hold tests labelled "threads".
build-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)

run: build-release
	@scripts/run-app build/release/app/korvante

test: build-dev
	scripts/run-tests build/dev

test-tsan: build-tsan
	scripts/run-tests-tsan

lint: build-dev
	scripts/run-tidy build/dev

bench: build-release
	scripts/run-bench build/release

# A Debian package of the release build: build/release/korvante_<version>_<arch>.deb
package: build-release
	cd build/release && cpack -G DEB

screenshot: build-release
	scripts/screenshot korvante.png

clean:
	rm -rf build
