#!/bin/sh
# Builds the libFuzzer targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them.
#   fuzz/run.sh [seconds] [target...]   (default 600 seconds; all targets)
# Targets: authenticity (native record readers), stagenotes (archive reader),
# ledger (PC-key registry text and record signing).
# Crashes land in build/fuzz/; each target's corpus grows in build/fuzz/.
set -eu
cd "$(dirname "$0")/.."
SECONDS_TO_RUN="${1:-600}"
[ $# -gt 0 ] && shift
TARGETS="${*:-authenticity stagenotes ledger}"
OUT=build/fuzz
mkdir -p "$OUT"
CXX_FLAGS="-std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined"
PY="${PY:-.venv/bin/python}"
[ -x "$PY" ] || PY=python3

build_authenticity() {
  SRC=src/core/authenticity
  clang++ $CXX_FLAGS -I"$SRC/native" -Isrc/common \
    fuzz/authenticity_fuzz.cpp "$SRC/native/p256.cpp" "$SRC/native/fork_gate.cpp" "$SRC/native/strict_b64.cpp" "$SRC/native/iso_time.cpp" \
    src/common/crypto.cpp -lcrypto -o "$OUT/authenticity_fuzz"
  # Seeds: one well-formed input per routine.
  mkdir -p "$OUT/corpus"
  "$PY" fuzz/seeds.py "$OUT/corpus"
}

build_stagenotes() {
  SRC=src/core/stagenotes
  # The fuzz build uses the development key, the one its seeds are sealed with.
  mkdir -p "$OUT/stagenotes_include"
  printf '#pragma once\n#define VANTIRO_STAGENOTES_ARCHIVE_KEY_HEX "%s"\n' \
    "$(tr -d ' \n\r' < "$SRC/archive_key.dev.hex")" > "$OUT/stagenotes_include/stagenotes_fuzz_key.h"
  clang++ $CXX_FLAGS -I"$SRC/native" -I"$OUT/stagenotes_include" \
    fuzz/stagenotes_fuzz.cpp "$SRC/native/sealed_archive.cpp" "$SRC/native/json_tape.cpp" \
    -lcrypto -lz -o "$OUT/stagenotes_fuzz"
  # Seeds: real archives of the sample notes, their streams, payloads and documents.
  mkdir -p "$OUT/stagenotes_corpus"
  "$PY" fuzz/stagenotes_seeds.py "$OUT/stagenotes_corpus"
}

build_ledger() {
  SRC=src/core/authenticity
  clang++ $CXX_FLAGS -I"$SRC/native" -Isrc/common \
    fuzz/ledger_fuzz.cpp "$SRC/native/registry_text.cpp" "$SRC/native/p256_sign.cpp" "$SRC/native/p256.cpp" "$SRC/native/fork_gate.cpp" \
    src/common/crypto.cpp -lcrypto -o "$OUT/ledger_fuzz"
  # Seeds: a registry text as registration writes it, and a message to sign.
  mkdir -p "$OUT/ledger_corpus"
  printf '\000{"0123456789abcdef": "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE=="}' > "$OUT/ledger_corpus/seed-registry"
  printf '\001{"basis":"import","seq":1}' > "$OUT/ledger_corpus/seed-sign"
}

run() {
  case "$1" in
    authenticity) corpus=corpus; max_len=4096 ;;
    stagenotes) corpus=stagenotes_corpus; max_len=16384 ;;
    ledger) corpus=ledger_corpus; max_len=4096 ;;
    *) echo "unknown fuzz target: $1" >&2; exit 2 ;;
  esac
  (cd "$OUT" && ./"$1"_fuzz -max_total_time="$SECONDS_TO_RUN" -max_len="$max_len" -print_final_stats=1 \
    -artifact_prefix="$1"- "$corpus")
}

for target in $TARGETS; do
  case "$target" in
    authenticity) build_authenticity ;;
    stagenotes) build_stagenotes ;;
    ledger) build_ledger ;;
    *) echo "unknown fuzz target: $target" >&2; exit 2 ;;
  esac
done
for target in $TARGETS; do
  echo "== fuzzing $target for $SECONDS_TO_RUN s"
  run "$target"
done
