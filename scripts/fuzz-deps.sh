#!/bin/sh
# Builds the libdwarf and libbfd that the fuzz build links, so that the fuzzer sees inside them:
# Debian's source packages of the versions installed here (those of libdwarf-dev and binutils-dev,
# the libraries the normal build links), fetched with `apt-get source` (deb-src entries:
# scripts/setup.sh), compiled by clang with the fuzz build's instrumentation as static libraries.
#
#   scripts/fuzz-deps.sh DIR     builds what is missing under DIR and prints two lines,
#                                "dwarf PREFIX" and "bfd PREFIX" (PREFIX/include, PREFIX/lib)
#
# Each library is kept in DIR/<source package>_<version>-<recipe key>/: a second run with the same
# versions, flags and compiler builds nothing. Only the library is built (libdwarf without its
# tools; from binutils libbfd with libiberty and libsframe, zlib from the system), no shared
# libraries, no documentation. The sources and build trees are removed once a library is in place.
set -eu
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
mkdir -p "$1"
deps="$(cd "$1" && pwd)"
jobs="${JOBS:-2}"

# The fuzz build's instrumentation (CMakeLists.txt, QUARNEL_FUZZ), at OSS-Fuzz's optimisation and
# line tables for the stack traces of findings.
CC=clang
CFLAGS="-O1 -gline-tables-only -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all"
# Debian's own configuration of libbfd on amd64 (debian/rules of binutils) where it concerns the
# library (zlib and zstd, for compressed debugging sections), then what keeps the build to the
# library: no NLS, no tools.
BFD_CONFIG="--enable-targets=x86_64-linux-gnux32,x86_64-pep --enable-obsolete --enable-plugins \
--enable-threads --with-system-zlib --enable-deterministic-archives --disable-compressed-debug-sections \
--disable-shared --enable-static --disable-nls --disable-werror --with-zstd \
--disable-gdb --disable-gdbserver --disable-sim --disable-readline --disable-libdecnumber --disable-gas \
--disable-ld --disable-gold --disable-gprof --disable-gprofng --disable-binutils --disable-libctf \
--disable-opcodes"
DWARF_CONFIG="--disable-shared --enable-static --disable-libelf --disable-dependency-tracking"
# Bump when the recipe changes in a way the flags above do not show.
RECIPE=2

# "source-package version" of the installed binary package $1.
source_of() {
    v="$(dpkg-query -W -f='${source:Package} ${source:Version}' "$1" 2>/dev/null)" ||
        { echo "$1 is not installed: run scripts/setup.sh" >&2; exit 1; }
    echo "$v"
}

key_of() {
    printf '%s\n' "$RECIPE" "$CFLAGS" "$1" "$($CC --version | head -1)" | cksum | cut -d' ' -f1
}

# Fetches and unpacks (Debian's patches applied by dpkg-source) source package $1 at version $2
# into the current folder; prints the unpacked folder.
fetch() {
    apt-get source -q "$1=$2" >fetch.log 2>&1 || {
        cat fetch.log >&2
        echo "apt-get source $1=$2 failed: deb-src entries missing (scripts/setup.sh) or that version gone from the archive" >&2
        exit 1
    }
    upstream="$(echo "$2" | sed 's/^[0-9]*://; s/-[^-]*$//')"
    echo "$(pwd)/$1-$upstream"
}

build_dwarf() {  # $1 source folder, $2 prefix
    mkdir -p build && cd build
    "$1/configure" CC="$CC" CFLAGS="$CFLAGS" $DWARF_CONFIG >configure.log 2>&1
    make -j"$jobs" -C libdwarf libdwarf.la >make.log 2>&1
    mkdir -p "$2/lib" "$2/include"
    cp libdwarf/.libs/libdwarf.a "$2/lib/"
    cp libdwarf/libdwarf.h "$1/libdwarf/dwarf.h" "$2/include/"
}

build_bfd() {  # $1 source folder, $2 prefix
    mkdir -p build && cd build
    "$1/configure" CC="$CC" CFLAGS="$CFLAGS" --prefix="$2" $BFD_CONFIG >configure.log 2>&1
    # MAKEINFO=true: Debian's patches touch the manual, which would otherwise be rebuilt.
    make -j"$jobs" MAKEINFO=true all-bfd >make.log 2>&1
    mkdir -p "$2/lib" "$2/include"
    cp bfd/.libs/libbfd.a libsframe/.libs/libsframe.a libiberty/libiberty.a "$2/lib/"
    cp bfd/bfd.h "$2/include/"
    for h in ansidecl.h symcat.h diagnostics.h bfdlink.h; do cp "$1/include/$h" "$2/include/"; done
}

# $1 binary package whose source to build, $2 name printed, $3 build function
ensure() {
    sv="$(source_of "$1")" || exit 1
    src="${sv% *}"
    version="${sv#* }"
    dir="$deps/${src}_${version}-$(key_of "$version")"
    if [ ! -f "$dir/.complete" ]; then
        work="$dir.work"
        rm -rf "$dir" "$work"
        mkdir -p "$work"
        echo "fuzz deps: building $src $version (instrumented, static) in $dir" >&2
        start=$(date +%s)
        set +e
        (
            set -e
            cd "$work"
            folder="$(fetch "$src" "$version")"
            "$3" "$folder" "$dir"
        )
        status=$?
        set -e
        if [ "$status" -ne 0 ]; then
            echo "fuzz deps: building $src $version failed; logs in $work" >&2
            for f in "$work"/build/configure.log "$work"/build/make.log; do
                if [ -f "$f" ]; then tail -20 "$f" >&2; fi
            done
            exit 1
        fi
        rm -rf "$work"
        touch "$dir/.complete"
        echo "fuzz deps: $src $version built in $(( $(date +%s) - start )) s" >&2
    fi
    echo "$2 $dir"
}

ensure libdwarf-dev dwarf build_dwarf
ensure binutils-dev bfd build_bfd
