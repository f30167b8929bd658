# Front door. `make test` is what CI runs; `make demo` runs one whole transfer on embedded
# defaults; `make bench` measures throughput against the databases' own tools; `make package`
# builds the Debian packages (doc/packaging.md) and installs only what building needs.
.PHONY: all build test demo bench package clean

all: build

build:
	scripts/install-deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build

test:
	scripts/test-all

demo: build
	scripts/demo

bench:
	scripts/install-deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUAY_WITH_EDITOR=OFF
	cmake --build build-bench
	scripts/with-test-servers scripts/bench build-bench

package:
	scripts/install-deps --build-only
	cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_INSTALL_PREFIX=/usr -DQUAY_TESTS=OFF
	cmake --build build-package --target package

clean:
	rm -rf build build-asan build-tsan build-fuzz build-bench build-package
