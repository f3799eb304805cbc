#!/bin/sh
# Builds the libFuzzer targets with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them.
#   fuzz/run.sh [seconds] [target...]   (default 600 seconds; all targets)
# Targets: authenticity (native record readers), stagenotes (archive reader),
# ledger (PC-key registry text and record signing), flat_json (import-ledger
# event texts read back from the store).
# The sources of each target come from the build (fuzz/CMakeLists.txt, the
# modules' own native/ folders). The flat_json seeds are made by the built
# modules: run `make build` first.
# Crashes land in build/fuzz/; each target's corpus grows in build/fuzz/.
set -eu
cd "$(dirname "$0")/.."
SECONDS_TO_RUN="${1:-600}"
[ $# -gt 0 ] && shift
TARGETS="${*:-authenticity stagenotes ledger flat_json}"
OUT=build/fuzz
PY="${PY:-.venv/bin/python}"
[ -x "$PY" ] || PY=python3
CMAKE="${CMAKE:-cmake}"

# Per target: its corpus folder, the longest input, and how its seeds are made.
corpus_of() { echo "$1_corpus"; }
max_len_of() {
  case "$1" in
    stagenotes) echo 16384 ;;
    *) echo 4096 ;;
  esac
}
seed() {
  corpus="$OUT/$(corpus_of "$1")"
  mkdir -p "$corpus"
  case "$1" in
    # One well-formed input per routine.
    authenticity) "$PY" fuzz/seeds.py "$corpus" ;;
    # Real archives of the sample notes, their streams, payloads and documents.
    stagenotes) "$PY" fuzz/stagenotes_seeds.py "$corpus" ;;
    # A registry text as registration writes it, and a message to sign.
    ledger)
      printf '\000{"0123456789abcdef": "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE=="}' > "$corpus/seed-registry"
      printf '\001{"basis":"import","seq":1}' > "$corpus/seed-sign" ;;
    # The events and head of an import ledger written by the module.
    flat_json) "$PY" fuzz/flat_json_seeds.py "$corpus" ;;
    *) echo "unknown fuzz target: $1" >&2; exit 2 ;;
  esac
}

"$CMAKE" -S . -B "$OUT" -DVANTIRO_FUZZ=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
for target in $TARGETS; do
  seed "$target"
  "$CMAKE" --build "$OUT" --parallel 2 --target "$target"_fuzz
done
for target in $TARGETS; do
  echo "== fuzzing $target for $SECONDS_TO_RUN s"
  (cd "$OUT" && ./"$target"_fuzz -max_total_time="$SECONDS_TO_RUN" -max_len="$(max_len_of "$target")" \
    -print_final_stats=1 -artifact_prefix="$target"- "$(corpus_of "$target")")
done
