# A thin wrapper over CMake: `make` builds, `make test` runs every test,
# `make demo` runs the programs on examples/.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all test demo asan clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

test: all
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# `make install` puts the programs and man pages under PREFIX (staged under
# DESTDIR when given); `make package` makes the .tar.gz and .deb in $(BUILD).
PREFIX ?= /usr/local
.PHONY: install package
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: all
	cd $(BUILD) && cpack

# The same tests on a build with AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON"

demo: all
	@sh examples/demo.sh $(BUILD)

clean:
	rm -rf build build-asan
