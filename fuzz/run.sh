#!/bin/sh
# Builds the authenticity fuzz target with clang (libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs it.
#   fuzz/run.sh [seconds]      (default 600)
# Crashes land in build/fuzz/; the corpus grows in build/fuzz/corpus/.
set -eu
cd "$(dirname "$0")/.."
SECONDS_TO_RUN="${1:-600}"
OUT=build/fuzz
mkdir -p "$OUT/corpus"
SRC=src/core/authenticity
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$SRC/native" -Isrc/common \
  fuzz/authenticity_fuzz.cpp "$SRC/native/p256.cpp" "$SRC/native/strict_b64.cpp" "$SRC/native/iso_time.cpp" src/common/crypto.cpp \
  -lcrypto -o "$OUT/authenticity_fuzz"
# Seeds: one well-formed input per routine.
PY="${PY:-.venv/bin/python}"
[ -x "$PY" ] || PY=python3
"$PY" fuzz/seeds.py "$OUT/corpus"
cd "$OUT"
exec ./authenticity_fuzz -max_total_time="$SECONDS_TO_RUN" -max_len=4096 -print_final_stats=1 corpus
