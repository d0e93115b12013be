# A thin wrapper over CMake: `make` builds, `make test` runs every test,
# `make demo` builds the two programs alone and runs them on examples/,
# `make windows` cross-builds the .exe files with mingw-w64.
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

# Builds only the two programs; the build's chatter goes to a log, shown in
# full only when something fails.
demo:
	@echo "Building sidecmp and sidepick in $(BUILD)/ ..."
	@mkdir -p $(BUILD) && log=$(BUILD)/demo-build.log && \
	{ { [ -f $(BUILD)/CMakeCache.txt ] || \
	    cmake -S . -B $(BUILD) $(CMAKE_FLAGS); } >$$log 2>&1 && \
	  cmake --build $(BUILD) -j $(JOBS) --target programs \
	    >>$$log 2>&1; } || { cat $$log; exit 1; }
	@sh examples/demo.sh $(BUILD)

clean:
	rm -rf build build-asan build-windows
