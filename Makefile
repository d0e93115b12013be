# A thin wrapper over CMake: `make` builds, `make test` runs every test,
# `make demo` runs the programs on examples/, `make windows` cross-builds
# the .exe files with mingw-w64.
BUILD ?= build
CMAKE_FLAGS ?=
WINDOWS_BUILD ?= build-windows
WINDOWS_CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all test demo asan windows clean

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

test: all
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS)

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

windows: $(WINDOWS_BUILD)/CMakeCache.txt
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

$(WINDOWS_BUILD)/CMakeCache.txt:
	cmake -S . -B $(WINDOWS_BUILD) -DBUILD_TESTING=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake $(WINDOWS_CMAKE_FLAGS)

demo: all
	@sh examples/demo.sh $(BUILD)

clean:
	rm -rf build build-asan build-windows
