#!/usr/bin/env bash
# Keeps the benchmark script working on a tiny data set; judges no speed.
set -euo pipefail
bash bench/run tiny
