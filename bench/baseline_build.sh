# Sourced by the comparison scripts: builds the first complete version of the pipeline (commit 89a9401: every
# stage written straight from its rules, before any of the speed work) with -O2 in a temporary worktree, and
# sets `work` (a temporary folder, removed with the worktree when the script exits) and `baseline` (its zubmap).
# Expects `root` (the repository) and `zubmap` (the build to compare) to be set.
baseline_commit=89a9401
[ -x "$zubmap" ] || { echo "$(basename "$0"): no zubmap at $zubmap (build the project first)" >&2; exit 2; }
work=$(mktemp -d)
cleanup() {
  git -C "$root" worktree remove --force "$work/source" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "building the baseline ($baseline_commit) in $work"
git -C "$root" worktree add --detach "$work/source" "$baseline_commit" >/dev/null 2>&1
cmake -S "$work/source" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DZUBMAP_TESTS=OFF -DZUBMAP_BENCH=OFF \
  -DZUBMAP_TOOLS=OFF >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" --target zubmap -j2 >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
baseline="$work/build/app/zubmap"
