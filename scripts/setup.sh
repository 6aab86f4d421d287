#!/bin/sh
# Installs from Debian everything the build, the tests and the benchmarks need.
# Non-interactive and idempotent; run as root (or through sudo). gcc-12-multilib, not the
# gcc-multilib wrapper, gives gcc -m32: the wrapper conflicts with the ARM Linux cross-compiler.
set -eu
PKGS="cmake make g++ gcc gcc-12-multilib libdwarf-dev binutils-dev zlib1g-dev libgtest-dev libgmock-dev \
libbenchmark-dev gdb binutils xxd python3 clang libfuzzer-14-dev libclang-rt-14-dev lld gcc-arm-none-eabi \
gcc-arm-linux-gnueabihf libc6-dev-armhf-cross gdb-multiarch mandoc man-db dpkg-dev lintian lnav chromium nodejs python3-jsonschema jq \
pybind11-dev python3-dev python3-dask python3-distributed"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive

# The fuzz build compiles libdwarf and libbfd from Debian's source packages of this release
# (scripts/fuzz-deps.sh runs `apt-get source`), which needs deb-src entries for its suites: added
# only when fuzzing is asked for (`scripts/setup.sh --fuzz`, which scripts/fuzz.sh runs).
fuzz=""
[ "${1:-}" = "--fuzz" ] && fuzz=1
# The fuzz build's libbfd reads zstd-compressed sections as Debian's does: it links libzstd.
if [ -n "$fuzz" ]; then
  for p in libzstd-dev pkg-config; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
  done
fi
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
update=""
[ -z "$missing" ] || update=1
if [ -n "$fuzz" ] && [ -n "$codename" ]; then
  src_entries="$(find /etc/apt/sources.list /etc/apt/sources.list.d -maxdepth 1 \( -name '*.list' -o -name '*.sources' \) \
    -exec grep -lE "^deb-src .* $codename |^Types:.*deb-src" {} + 2>/dev/null || true)"
  if [ -z "$src_entries" ]; then
    $SUDO tee /etc/apt/sources.list.d/quarnel-deb-src.sources >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    update=1
  fi
  ls /var/lib/apt/lists/*_dists_"$codename"_*_Sources* >/dev/null 2>&1 || update=1
fi

if [ -n "$update" ]; then
  $SUDO apt-get update -q
fi
if [ -n "$missing" ]; then
  $SUDO apt-get install -y -q --no-install-recommends $missing
fi
# npm comes with some builds of nodejs; Debian ships it on its own.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends npm
fi

# The timeline viewer check (tests/viewer: speedscope and puppeteer-core, versions locked) from
# npm into build-viewer/, again only when the lock changed: the test itself runs offline.
top="$(cd "$(dirname "$0")/.." && pwd)"
viewer="$top/build-viewer"
if ! cmp -s "$top/tests/viewer/package-lock.json" "$viewer/installed-lock.json"; then
  rm -rf "$viewer"
  mkdir -p "$viewer"
  cp "$top/tests/viewer/package.json" "$top/tests/viewer/package-lock.json" "$viewer/"
  (cd "$viewer" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$top/tests/viewer/package-lock.json" "$viewer/installed-lock.json"
fi
