#!/usr/bin/env bash
# Installs what is missing, builds VELNARD and runs every test: the test suite,
# the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer, the
# fuzz targets for a bounded time, and the formatting check.
#   tools/test.sh            everything (what CI runs)
#   tools/test.sh --quick    the plain test suite only
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
[[ "${1:-}" == "--quick" ]] && quick=1
jobs=$(nproc)
fuzz_seconds=${VELNARD_FUZZ_SECONDS:-60}

"$root/tools/install-packages.sh"

step() { printf '\n== %s\n' "$*"; }

step "build and test"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
[[ $quick -eq 1 ]] && exit 0

step "formatting"
mapfile -t sources < <(cd "$root" && git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench fuzz -name '*.cpp' -o -name '*.h')
(cd "$root" && clang-format --dry-run -Werror "${sources[@]}")

step "build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNARD_SANITIZE=ON \
  -DVELNARD_BENCH=OFF
cmake --build "$root/build-sanitize" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0" ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs"

step "fuzz targets, ${fuzz_seconds} s each"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELNARD_FUZZ=ON -DVELNARD_TESTS=OFF -DVELNARD_BENCH=OFF
cmake --build "$root/build-fuzz" -j "$jobs" --target fuzz_targets
for target in "$root"/build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  corpus="$root/build-fuzz/corpus/$name"
  mkdir -p "$corpus"
  [[ -d "$root/fuzz/corpus/$name" ]] && cp -n "$root/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
  "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$corpus" 2>&1 | tail -n 3
done
step "all tests passed"
