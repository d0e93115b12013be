#!/usr/bin/env bash
# Builds everything with clang, its warnings as errors beside GCC's, and
# runs the tests on it; the memory limit runs of the parallel path, the
# longest by far, are left to GCC's build.
set -euo pipefail

bash .ci/need clang:clang++

make clang CTEST_FLAGS="-E 'MemoryLimits|FaultsAndLongLines'"
