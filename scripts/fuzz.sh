#!/usr/bin/env bash
# Builds the fuzz targets (clang 14's libFuzzer with the address and undefined-behaviour sanitizers)
# into build-fuzz/ and runs each for FUZZ_SECONDS (600 unless told), one after the other. Each
# target starts from its committed seeds in fuzz/seeds/<target>/ and the test fixtures that fit it;
# inputs it finds new go to build-fuzz/corpus/<target>/, a failing input to
# build-fuzz/findings/<target>/. FUZZ_TARGETS picks targets. Fails when any target finds a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
seconds=${FUZZ_SECONDS:-600}
read -r -a targets <<<"${FUZZ_TARGETS:-fuzz_note_file fuzz_http_rpc fuzz_html_markdown fuzz_video_page fuzz_drive}"
dir=build-fuzz
if [ ! -f "$dir/build.ninja" ]; then
  flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++-14 -DLORELIGHT_FUZZ=ON
         -DLORELIGHT_BUILD_TESTS=OFF -DLORELIGHT_BUILD_BENCH=OFF)
  if command -v ccache >/dev/null 2>&1; then flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake -S . -B "$dir" -G Ninja "${flags[@]}"
fi
cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}"

fixtures() {
  case "$1" in
    fuzz_note_file) echo tests/fixtures/notes ;;
    fuzz_html_markdown) echo tests/fixtures/content ;;
  esac
}

failed=()
for t in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$t" "$dir/findings/$t"
  # shellcheck disable=SC2046
  if ! ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=offscreen "$dir/fuzz/$t" -max_total_time="$seconds" \
      -timeout=10 -rss_limit_mb=4096 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$dir/findings/$t/" "$dir/corpus/$t" "fuzz/seeds/$t" $(fixtures "$t"); then
    failed+=("$t")
  fi
done
if ((${#failed[@]} > 0)); then
  echo "Fuzz targets that found a fault: ${failed[*]} (inputs in $dir/findings/)" >&2
  exit 1
fi
