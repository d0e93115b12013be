# A thin wrapper over CMake: `make` builds, `make test` runs every test,
# `make demo` builds the programs alone and runs them on examples/,
# `make windows` cross-builds the .exe files with mingw-w64 and `make zip`
# packs them into the Windows .zip. A build folder is configured again when
# the CMAKE_FLAGS (or WINDOWS_CMAKE_FLAGS) it was made with change.
BUILD ?= build
CMAKE_FLAGS ?=
WINDOWS_BUILD ?= build-windows
WINDOWS_CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all test demo asan scalar tsan clang windows clean FORCE

all: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The flags a folder was configured with; rewritten, and so newer than the
# cache, only when they change.
%/cmake-flags: FORCE
	@mkdir -p $*
	@printf '%s\n' '$(if $(filter $(WINDOWS_BUILD),$*),$(WINDOWS_CMAKE_FLAGS),$(CMAKE_FLAGS))' | \
	  cmp -s - $@ || printf '%s\n' '$(if $(filter $(WINDOWS_BUILD),$*),$(WINDOWS_CMAKE_FLAGS),$(CMAKE_FLAGS))' >$@

$(BUILD)/CMakeCache.txt: $(BUILD)/cmake-flags
	rm -f $@
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

# CTEST_FLAGS narrows the run, e.g. CTEST_FLAGS='-E MemoryLimits'.
CTEST_FLAGS ?=
test: all
	cd $(BUILD) && ctest --output-on-failure --no-tests=error -j $(JOBS) $(CTEST_FLAGS)

# `make install` puts the programs and man pages under PREFIX (staged under
# DESTDIR when given); `make package` makes the .tar.gz and .deb in $(BUILD).
# Both build what they install, not the tests.
PREFIX ?= /usr/local
.PHONY: install package programs
programs: $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target programs

install: programs
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

package: programs
	cd $(BUILD) && cpack

# The same tests on a build with AddressSanitizer and UndefinedBehaviorSanitizer.
asan:
	$(MAKE) test BUILD=build-asan \
	  CMAKE_FLAGS="$(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON"

# The same tests on a build without the SIMD paths, which runs their scalar
# twins instead.
scalar:
	$(MAKE) test BUILD=build-scalar \
	  CMAKE_FLAGS="$(CMAKE_FLAGS) -DKEYED_NO_SIMD=ON"

# The same tests on a clang build, its warnings as errors: clang warns of
# what GCC lets pass, and the other way round.
clang:
	$(MAKE) test BUILD=build-clang \
	  CMAKE_FLAGS="$(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_COMPILE_WARNING_AS_ERROR=ON"

# The tests of the parallel path on a build with ThreadSanitizer.
tsan:
	$(MAKE) all BUILD=build-tsan \
	  CMAKE_FLAGS="$(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE_THREAD=ON"
	cd build-tsan && TSAN_OPTIONS=halt_on_error=1 DIFF_CASES=600 ctest --output-on-failure \
	  --no-tests=error -j $(JOBS) -R 'Parallel' -E '$(TSAN_SKIP)'

# Tests of the parallel path that hold its output to the one-pass merge's on
# large files, not its threads, which the other tests there drive: under
# ThreadSanitizer they take minutes.
TSAN_SKIP = FaultsAndLongLines|FileSizeLimitNearAnOrderFault|EndByteInTheLastRead

# The cross compiler, and the tools that make the .zip's HTML pages.
WINDOWS_NEEDS = g++-mingw-w64-x86-64-posix:x86_64-w64-mingw32-g++-posix \
  mingw-w64-x86-64-dev:/usr/x86_64-w64-mingw32/include/windows.h \
  mandoc:mandoc cmark-gfm:cmark-gfm

windows: windows-tools $(WINDOWS_BUILD)/CMakeCache.txt
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

# The Windows .zip, in $(WINDOWS_BUILD): the .exe files, the licences and
# the manual as HTML.
.PHONY: zip
zip: windows
	cd $(WINDOWS_BUILD) && cpack -G ZIP

# Stops before CMake, in one line, when something is missing.
WINDOWS_MISSING = $(strip $(shell for want in $(WINDOWS_NEEDS); do \
  what=$${want#*:}; \
  if [ "$${what#/}" != "$$what" ]; then test -e "$$what"; \
  else command -v "$$what" >/dev/null; fi || printf '%s ' "$${want%%:*}"; \
  done))
.PHONY: windows-tools
windows-tools:
	$(if $(WINDOWS_MISSING),$(error make windows needs $(WINDOWS_MISSING): \
	  apt-get install $(WINDOWS_MISSING) (or bash .ci/need $(WINDOWS_MISSING))))

$(WINDOWS_BUILD)/CMakeCache.txt: $(WINDOWS_BUILD)/cmake-flags | windows-tools
	rm -f $@
	cmake -S . -B $(WINDOWS_BUILD) -DBUILD_TESTING=OFF \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake $(WINDOWS_CMAKE_FLAGS)

# Builds only the two programs; the build's chatter goes to a log, shown in
# full only when something fails.
demo:
	@echo "Building sidecmp, sidepick and sidesort in $(BUILD)/ ..."
	@mkdir -p $(BUILD) && log=$(BUILD)/demo-build.log && \
	{ $(MAKE) --no-print-directory $(BUILD)/CMakeCache.txt >$$log 2>&1 && \
	  cmake --build $(BUILD) -j $(JOBS) --target programs \
	    >>$$log 2>&1; } || { cat $$log; exit 1; }
	@sh examples/demo.sh $(BUILD)

# Every folder that make, CI and the benchmarks build in.
clean:
	rm -rf build build-asan build-clang build-scalar build-tsan build-windows build-fuzz build-release build-base
