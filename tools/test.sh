#!/usr/bin/env bash
# Installs what is missing, builds VELNARD and runs every test: the test suite,
# the formatting check, the same suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer, again as a Release build for x86-64-v3, and the
# fuzz targets for a bounded time. Every build treats warnings as errors, and
# neither the plain nor the x86-64-v3 program may hold a fused multiply-add.
#   tools/test.sh            everything (what CI runs)
#   tools/test.sh --quick    the plain test suite only
# VELNARD_FUZZ_SECONDS sets the time of each fuzz target, VELNARD_JOBS the
# parallel jobs (default: every core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
[[ "${1:-}" == "--quick" ]] && quick=1
jobs=${VELNARD_JOBS:-$(nproc)}
fuzz_seconds=${VELNARD_FUZZ_SECONDS:-40}
# They are this script's own: the programs under test see the environment a user's would.
unset VELNARD_JOBS VELNARD_FUZZ_SECONDS

"$root/tools/install-packages.sh"

step() { printf '\n== %s (at %dm%02ds)\n' "$*" $((SECONDS / 60)) $((SECONDS % 60)); }

# The program's results are defined by where each value is rounded; a fused
# multiply-add rounds once where the program rounds twice. Fails naming every
# function of the binary that holds one.
no_fused_multiply_adds() {
  [[ $(uname -m) == x86_64 ]] || return 0
  local fused
  fused=$(objdump -d --no-show-raw-insn -C "$1" |
    awk '/^[0-9a-f]+ <.*>:$/ { function_name = $0 } /\tvfn?m(add|sub)/ { print function_name }' |
    sort -u)
  if [[ -n "$fused" ]]; then
    printf 'fused multiply-adds in %s:\n%s\n' "$1" "$fused"
    return 1
  fi
}

step "build and test"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNARD_WERROR=ON
cmake --build "$root/build" -j "$jobs"
no_fused_multiply_adds "$root/build/velnard"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
[[ $quick -eq 1 ]] && exit 0

step "formatting"
mapfile -t sources < <(cd "$root" && git ls-files '*.cpp' '*.h' 2>/dev/null || find src tests bench fuzz -name '*.cpp' -o -name '*.h')
(cd "$root" && clang-format --dry-run -Werror "${sources[@]}")

step "build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build-sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNARD_SANITIZE=ON \
  -DVELNARD_BENCH=OFF -DVELNARD_WERROR=ON
cmake --build "$root/build-sanitize" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0" ctest --test-dir "$root/build-sanitize" --output-on-failure -j "$jobs"

if [[ $(uname -m) == x86_64 ]]; then
  # The spectra and sky lines are defined to the bit; built for a processor with
  # FMA and AVX2 at -O3 they must come out the same, which holds only while the
  # compiler fuses no multiply-add into the program.
  step "Release build for x86-64-v3: the same results, no fused multiply-add"
  cmake -S "$root" -B "$root/build-v3" -DCMAKE_BUILD_TYPE=Release -DVELNARD_X86_64_V3=ON \
    -DVELNARD_BENCH=OFF -DVELNARD_WERROR=ON
  cmake --build "$root/build-v3" -j "$jobs"
  no_fused_multiply_adds "$root/build-v3/velnard"
  if /lib64/ld-linux-x86-64.so.2 --help 2>/dev/null | grep -q 'x86-64-v3 (supported'; then
    ctest --test-dir "$root/build-v3" --output-on-failure -j "$jobs"
  else
    echo "this processor cannot run x86-64-v3 code: built and checked, not run"
  fi
fi

step "fuzz targets, ${fuzz_seconds} s each"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELNARD_FUZZ=ON -DVELNARD_TESTS=OFF -DVELNARD_BENCH=OFF -DVELNARD_WERROR=ON
cmake --build "$root/build-fuzz" -j "$jobs" --target fuzz_targets
for target in "$root"/build-fuzz/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  corpus="$root/build-fuzz/corpus/$name"
  log="$root/build-fuzz/$name.log"
  mkdir -p "$corpus" "$root/build-fuzz/crashes"
  [[ -d "$root/fuzz/corpus/$name" ]] && cp -n "$root/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
  if "$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
      -artifact_prefix="$root/build-fuzz/crashes/$name-" "$corpus" >"$log" 2>&1; then
    echo "$name: $(grep -m1 '^Done' "$log")"
  else
    cat "$log"
    echo "$name: the fuzz target failed; the input is in $root/build-fuzz/crashes/"
    exit 1
  fi
done
step "all tests passed"
