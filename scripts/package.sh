#!/usr/bin/env bash
# Builds the Debian package of the installer and checks it with lintian (errors fail).
#   scripts/package.sh [BUILD_DIR]   (default build/package, configured for a release when new)
# Prints the package's path on its last line. The package lands in BUILD_DIR/package/.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/package}
if [[ ! -f $build/CMakeCache.txt ]]; then
  scripts/install-deps.sh
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DINSTALLER_BUILD_TESTS=OFF >/dev/null
fi
if ! grep -q '^INSTALLER_BUILD_UI:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "package: $build is configured without the windows (INSTALLER_BUILD_UI=OFF)" >&2
  exit 1
fi
cmake --build "$build" -j"$(nproc)" --target lumarest-installer weblog

out=$build/package
rm -rf "$out"
mkdir -p "$out"
(cd "$out" && cpack --config ../CPackConfig.cmake -B . >cpack.log) ||
  { cat "$out/cpack.log" >&2; exit 1; }
deb=$(find "$out" -maxdepth 1 -name '*.deb' -print -quit)
[[ -n $deb ]] || { echo "package: cpack made no .deb" >&2; exit 1; }

# Errors fail the build; warnings and notes are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" >&2
echo "$deb"
