#!/usr/bin/env bash
# Builds the README's example (tests/consumer/example.cpp) as another
# program would, against an installed rangekit and nothing else, runs it, and
# checks that its rc32 stream is the rc32 tool's stream of the same input
# byte for byte.
#
#   consumer_test.sh cmake|pkg-config CXX RC32_TOOL --install BUILD_DIR [--werror]
#       installs the dev component of BUILD_DIR alone into a fresh prefix and
#       points find_package / pkg-config there;
#   consumer_test.sh cmake|pkg-config CXX RC32_TOOL --system PREFIX
#       uses what is installed under PREFIX (/usr: the Debian packages)
#       through the tools' default search paths, with no hint.
#
# cmake: a project of its own with find_package(rangekit) and rangekit::rangekit.
# pkg-config: one compiler command with `pkg-config --cflags rangekit`;
# exits 77 (skipped) where pkg-config is missing.
set -euo pipefail
mode=$1 cxx=$2 tool=$3 how=$4 where=$5
shift 5
werror=()
[ "${1:-}" = --werror ] && werror=(-Wall -Wextra -Werror)
here=$(cd "$(dirname "$0")" && pwd)
src=$here/consumer
fail() { echo "consumer ($mode): $*" >&2; exit 1; }
# Whether the compiler targets 32-bit x86, where the coders need SSE arithmetic.
# (grep reads all the macros: with -q it could stop early and, under pipefail,
# the compiler's SIGPIPE would say no.)
i386() { "$cxx" -dM -E -x c++ /dev/null | grep '^#define __i386__ ' >/dev/null; }

if [ "$mode" = pkg-config ] && ! command -v pkg-config >/dev/null; then
  echo "pkg-config not found: the pkg-config build of the consumer is skipped"
  exit 77
fi

work=$(mktemp -d /tmp/rangekit-consumer-XXXXXX)
trap 'rm -rf "$work"' EXIT
case $how in
  --install)
    prefix=$work/prefix
    cmake --install "$where" --prefix "$prefix" --component dev >/dev/null
    [ ! -e "$prefix/bin" ] || fail "the dev component installs programs"
    hint=1 ;;
  --system) prefix=$where hint= ;;
  *) fail "unknown $how" ;;
esac
prefix=$(cd "$prefix" && pwd -P)

# The README shows the example: it must be this very file.
readme=$here/../README.md
if [ -f "$readme" ]; then
  sed -n '/^## Use it as a library/,/^## /p' "$readme" | sed -n '/^```cpp$/,/^```$/p' | sed '1d;$d' >"$work/readme.cpp"
  cmp -s "$work/readme.cpp" "$src/example.cpp" ||
    fail "README's example under \"Use it as a library\" differs from tests/consumer/example.cpp"
fi

# A fixed input: text, every byte value, a run of zero bytes.
{
  cat "$src/example.cpp"
  for i in $(seq 0 255); do printf "\\$(printf %03o "$i")"; done
  head -c 3000 /dev/zero
} >"$work/input"
"$tool" e "$work/input" "$work/expected" || fail "$tool failed"

case $mode in
  cmake)
    args=(-S "$src" -B "$work/build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_CXX_FLAGS="${werror[*]}")
    [ -n "$hint" ] && args+=(-DCMAKE_PREFIX_PATH="$prefix")
    cmake "${args[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure failed"; }
    found=$(sed -n 's/^rangekit_DIR:PATH=//p' "$work/build/CMakeCache.txt")
    found=$(cd "$found" && pwd -P)
    case $found in "$prefix"/*) ;; *) fail "find_package found rangekit in $found, not under $prefix" ;; esac
    # What the package gives the compiler: both include directories (CMake
    # leaves out /usr/include, where the compiler looks anyway), the coders'
    # floating-point option, C++20.
    cmd=$(grep '"command"' "$work/build/compile_commands.json")
    wants=("$prefix/include/rangekit " -ffp-contract=off "++20")
    i386 && wants+=(-mfpmath=sse)  # the package asks the compiler what it targets
    [ -n "$hint" ] && wants+=("$prefix/include ")
    for want in "${wants[@]}"; do
      [[ $cmd == *"$want"* ]] || fail "the compiler is not given '$want': $cmd"
    done
    for dir in $(grep -oE -- '(-I|-isystem )[^ ]+' <<<"$cmd" | sed 's/^-I//; s/^-isystem //'); do
      case $dir in "$prefix"/*) ;; *) fail "the compiler is given the include directory $dir: $cmd" ;; esac
    done
    cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build failed"; }
    exe=$work/build/example file_exe=$work/build/file_example ;;
  pkg-config)
    [ -n "$hint" ] && export PKG_CONFIG_PATH="$prefix/share/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
    cflags=$(pkg-config --cflags rangekit) || fail "pkg-config does not know rangekit"
    [ -z "$(pkg-config --libs rangekit | tr -d ' ')" ] || fail "rangekit.pc asks for libraries"
    [[ " $cflags " == *" -ffp-contract=off "* ]] || fail "no -ffp-contract=off in '$cflags'"
    inc=$(pkg-config --variable=includedir rangekit)
    [ "$(cd "$inc" && pwd -P)" = "$prefix/include" ] || fail "rangekit.pc's includedir $inc is not $prefix/include"
    # For a 32-bit x86 compiler the README has pkg-config users add the SSE
    # flags themselves (the .pc file is the same for every architecture).
    if i386; then
      cflags="$cflags -msse2 -mfpmath=sse"
    fi
    # shellcheck disable=SC2086
    "$cxx" -std=c++20 -O2 "${werror[@]}" $cflags -MD -MF "$work/example.d" "$src/example.cpp" -o "$work/example" ||
      fail "compiling with '$cflags' failed"
    # shellcheck disable=SC2086
    "$cxx" -std=c++20 -O2 "${werror[@]}" $cflags -MD -MF "$work/file_example.d" "$src/file_example.cpp" \
      -o "$work/file_example" || fail "compiling file_example.cpp with '$cflags' failed"
    # The headers they read are those installed, all of them and no others.
    cat "$work/example.d" "$work/file_example.d" | tr ' \\' '\n\n' | grep -E '/rangekit/.*\.hpp$' | xargs -r realpath | sort -u >"$work/used"
    (cd "$prefix/include/rangekit" && find "$PWD" -name '*.hpp' -exec realpath {} + | sort -u) >"$work/installed"
    diff "$work/installed" "$work/used" >"$work/diff" ||
      fail "installed headers (<) and headers the consumer includes (>) differ: $(cat "$work/diff")"
    exe=$work/example file_exe=$work/file_example ;;
  *) fail "unknown mode" ;;
esac

"$exe" "$work/input" "$work/stream" || fail "the example failed (exit $?)"
cmp "$work/expected" "$work/stream" || fail "its rc32 stream differs from $tool's"
"$file_exe" "$work/input" >/dev/null || fail "the .rk file example failed (exit $?)"
echo "consumer ($mode, against $prefix): the library's stream is $tool's, $(wc -c <"$work/stream") bytes"
