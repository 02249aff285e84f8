#!/usr/bin/env bash
# Installs the Debian packages a command of the README needs, when the machine lacks them (needs root then):
#   tools/install_packages.sh build    what building zubmap and vxltool takes (tools/packages-build.txt)
#   tools/install_packages.sh test     that, plus what the tests, benchmarks and fuzz targets take (packages-test.txt)
# A package list holds one Debian package a line; "#" starts a comment.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
lists=("$here/packages-build.txt")
case "${1:-build}" in
  build) ;;
  test) lists+=("$here/packages-test.txt") ;;
  *) echo "usage: tools/install_packages.sh build|test" >&2; exit 2 ;;
esac
missing=()
for package in $(sed 's/#.*//' "${lists[@]}"); do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing ${missing[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
