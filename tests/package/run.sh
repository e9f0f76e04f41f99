#!/usr/bin/env bash
# Installs the library's build tree into a temporary prefix and uses it the way a host does:
# every installed header compiles on its own, the host builds and runs with find_package and
# with pkg-config, and the shared library exports the public API and none of the internals.
#
# run.sh BUILD_DIR CXX CMAKE [EXTRA_FLAGS]
# EXTRA_FLAGS: compile and link flags the library was built with that a host must share (the
# sanitizer of an asan or tsan build), as one word list.
set -euo pipefail

build_dir=$1
cxx=$2
cmake=$3
extra_flags=${4:-}
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/qk-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

step() { printf '== %s\n' "$*"; }
fail() { printf 'FAILED: %s\n' "$*" >&2; exit 1; }

step "install into $prefix"
"$cmake" --install "$build_dir" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name QuindleKit.pc -print -quit)")
[ -n "$PKG_CONFIG_PATH" ] || fail "no QuindleKit.pc installed"
libdir=$(pkg-config --variable=libdir QuindleKit)
library=$libdir/libQuindleKit.so
[ -e "$library" ] || fail "pkg-config's libdir ($libdir) holds no libQuindleKit.so"
includedir=$(pkg-config --variable=includedir QuindleKit)
[ -f "$includedir/QuindleKit/QuindleKit.h" ] || fail "pkg-config's includedir ($includedir) holds no QuindleKit/QuindleKit.h"

# shellcheck disable=SC2086  # the flags are a word list
cxxflags=(-std=c++20 -Wall -Wextra -Wpedantic -Werror $extra_flags)

step "every installed header compiles on its own"
for header in "$includedir"/QuindleKit/*.h; do
    name=QuindleKit/$(basename "$header")
    printf '#include <%s>\n' "$name" |
        "$cxx" "${cxxflags[@]}" $(pkg-config --cflags QuindleKit) -fsyntax-only -x c++ - ||
        fail "$name does not compile alone against the installed headers"
done

step "the C headers compile on their own as C11"
for name in QuindleKit/QKValues.h QuindleKit/QDWebServices.h; do
    [ -f "$includedir/$name" ] || fail "$name is not installed"
    printf '#include <%s>\n' "$name" |
        "${CC:-cc}" -std=c11 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags QuindleKit) -fsyntax-only -x c - ||
        fail "$name does not compile alone as C"
done

step "host with find_package"
"$cmake" -S "$here" -B "$work/host-cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$extra_flags" -DCMAKE_EXE_LINKER_FLAGS="$extra_flags" \
    >"$work/host-cmake.log" || { cat "$work/host-cmake.log"; fail "configuring the host"; }
"$cmake" --build "$work/host-cmake" >>"$work/host-cmake.log" || { cat "$work/host-cmake.log"; fail "building the host"; }
"$work/host-cmake/host" || fail "the find_package host"

step "host with pkg-config"
# shellcheck disable=SC2046  # pkg-config's output is a word list
"$cxx" "${cxxflags[@]}" "$here/host.cpp" -o "$work/host-pc" $(pkg-config --cflags --libs QuindleKit) \
    -Wl,-rpath,"$libdir" || fail "building the host with pkg-config"
"$work/host-pc" || fail "the pkg-config host"

step "exported symbols of $library"
nm -DC --defined-only "$library" >"$work/symbols.txt"
printf '%s symbols\n' "$(wc -l <"$work/symbols.txt")"
for wanted in 'ZV_ZVTransaction::isSuccessful() const' 'qk::RunLoop::current()' 'ZV_AYError::errorWithDomain(' \
              'qk::URL::parse(' ' ZV_DAVErrorDomain$' ' ZV_kZVDisplayName$' 'ZV_ZVKovraSession::validateAccess()' \
              'ZV_ZVAccount::initWithName(' 'ZV_ZVSecondaryUser::initWithName('; do
    grep -q -- "$wanted" "$work/symbols.txt" || fail "the library does not export $wanted"
done
# Every function and constant the C headers declare.
for name in $(grep -h '^QK_EXPORT' "$includedir/QuindleKit/QKValues.h" "$includedir/QuindleKit/QDWebServices.h" |
              sed -E 's/\(.*//; s/;.*//' | awk '{print $NF}' | sort -u); do
    grep -q -E -- " ${name}\$" "$work/symbols.txt" || fail "the library does not export $name"
done
# An internal class is not exported: none of its members, its vtable or its type information.
for internal in ZV_DAVSession ZV_DAVRequest ZV_AYOperation ZV_QDDAVLock ZV_MiddlemanDelegate qk::HTTPStream qk::Port \
                ZV_LockTokenCache ZV_KovraSessionPathRule ZV_ThreadSafeMutableDictionary \
                QD_CPlusKXObject QK_ValueBox QD_WSSerializerBase QD_XMLRPCProtocolHandler \
                QD_WebServiceMethodInvocation QD_XMLRPCQD_WebServiceMethodInvocation ZV_ZVXMLRPCHelper; do
    if grep -m 5 -E -- " ((vtable|typeinfo|typeinfo name) for )?${internal}(::|$)" "$work/symbols.txt"; then
        fail "the library exports the internal $internal"
    fi
done
step "ok"
