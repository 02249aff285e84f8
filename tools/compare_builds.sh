#!/usr/bin/env bash
# Builds zubmap with g++ and clang++ at -O0 and -O2, generates the same maps with every build and compares
# them byte for byte. Usage: tools/compare_builds.sh [work directory, default build-compare/]. Exit 1 on a difference.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$root/build-compare}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

builds=(gcc-O0 gcc-O2 clang-O0 clang-O2)
seeds=(1 12345 -7 4294967297)

compiler_of() { case "$1" in gcc-*) echo g++ ;; clang-*) echo clang++ ;; esac; }

# Ninja where it is installed (Debian's ninja-build), else CMake's default generator.
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi

# A build type with no flags of its own, so that CMAKE_CXX_FLAGS alone sets the optimisation level.
build() {
  local name="$1" dir="$work/$1"
  echo "== building $name"
  cmake -S "$root" -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_CXX_COMPILER="$(compiler_of "$name")" -DCMAKE_CXX_FLAGS="-${name##*-}" \
    -DZUBMAP_TESTS=OFF -DZUBMAP_BENCH=OFF -DZUBMAP_TOOLS=OFF -DZUBMAP_SANITIZE=OFF >"$dir.configure.log" 2>&1 ||
    { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" --target zubmap -j2 >"$dir.build.log" 2>&1 || { cat "$dir.build.log"; return 1; }
}

# The map of one seed, with or without -d, as one build makes it.
generate() {
  local name="$1" seed="$2" debug="$3" out
  out="$work/maps/$name/seed$seed$debug.vxl"
  local args=(-s "$seed" -o "$out")
  if [ -n "$debug" ]; then args=(-d "${args[@]}"); fi
  "$work/$name/app/zubmap" "${args[@]}" >/dev/null ||
    { echo "zubmap ($name) failed for seed $seed ${debug:+with -d}" >&2; return 1; }
}

for name in "${builds[@]}"; do build "$name"; done

rm -rf "$work/maps"
for name in "${builds[@]}"; do
  mkdir -p "$work/maps/$name"
  echo "== generating with $name"
  for seed in "${seeds[@]}"; do
    for debug in "" "-d"; do generate "$name" "$seed" "$debug"; done
  done
done

echo "== comparing with ${builds[0]}"
differences=0
for seed in "${seeds[@]}"; do
  for debug in "" "-d"; do
    map="seed$seed$debug.vxl"
    reference="$work/maps/${builds[0]}/$map"
    line="$(printf 'seed %-11s %-3s %9s bytes' "$seed" "$debug" "$(stat -c %s "$reference")")"
    for name in "${builds[@]:1}"; do
      if cmp -s "$reference" "$work/maps/$name/$map"; then
        line+="  $name same"
      else
        where="$(cmp "$reference" "$work/maps/$name/$map" 2>&1 | sed 's/.*: //' || true)"
        line+="  $name DIFFERS ($where)"
        differences=$((differences + 1))
      fi
    done
    echo "$line"
  done
done

if [ "$differences" -ne 0 ]; then
  echo "FAILED: $differences map(s) differ between builds"
  exit 1
fi
echo "OK: all ${#builds[@]} builds write identical maps for ${#seeds[@]} seeds with and without -d"
