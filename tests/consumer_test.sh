#!/usr/bin/env bash
# Builds programs of someone else's against an installed rangekit and
# nothing else, as the README shows: its example (tests/consumer/example.cpp,
# on <rangekit/rangekit.hpp>), a program on a model of its own
# (own_model.cpp, on <rangekit/symbols.hpp>), and one program on each public
# header alone (every header directly in <prefix>/include/rangekit). Runs
# the first two and checks that their rc32 streams are the rc32 tool's byte
# for byte. Checks too that the installed public headers are those of
# library/rangekit/, that every <rangekit/...> header the README and docs/
# name is among them, and that the package's version is the project's.
#
#   consumer_test.sh cmake|pkg-config CXX RC32_TOOL --install BUILD_DIR [--werror]
#       installs the dev component of BUILD_DIR alone into a fresh prefix and
#       points find_package / pkg-config there;
#   consumer_test.sh cmake|pkg-config CXX RC32_TOOL --system PREFIX
#       uses what is installed under PREFIX (/usr: the Debian packages)
#       through the tools' default search paths, with no hint.
#
# cmake: a project of its own with find_package(rangekit) and rangekit::rangekit.
# pkg-config: one compiler command per program with `pkg-config --cflags rangekit`;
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

# The README shows the example, docs/library.md the CMake project that builds
# it and the program on its own model: they must be these very files (the
# project as the first lines of its CMakeLists.txt).
top=$here/..
section() { sed -n "/^## $2/,/^## /p" "$1" | sed -n "/^\`\`\`$3\$/,/^\`\`\`\$/p" | sed '1d;$d'; }
if [ -f "$top/README.md" ]; then
  section "$top/README.md" "The library" cpp >"$work/readme.cpp"
  cmp -s "$work/readme.cpp" "$src/example.cpp" ||
    fail "README's example under \"The library\" differs from tests/consumer/example.cpp"
fi
if [ -f "$top/docs/library.md" ]; then
  section "$top/docs/library.md" "With CMake" cmake >"$work/docs.cmake"
  [ -s "$work/docs.cmake" ] && head -n "$(wc -l <"$work/docs.cmake")" "$src/CMakeLists.txt" | cmp -s - "$work/docs.cmake" ||
    fail "docs/library.md's CMake project under \"With CMake\" is not the start of tests/consumer/CMakeLists.txt"
  section "$top/docs/library.md" "A model of your own" cpp >"$work/own_model.cpp"
  cmp -s "$work/own_model.cpp" "$src/own_model.cpp" ||
    fail "docs/library.md's program under \"A model of your own\" differs from tests/consumer/own_model.cpp"
fi

# The public headers: those of library/rangekit/, every one installed, and
# every one the documentation names.
version=$(sed -n 's/^project(rangekit VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
[ -n "$version" ] || fail "no project(rangekit VERSION ...) in $top/CMakeLists.txt"
headers=$(cd "$top/library/rangekit" && ls -- *.hpp)
installed=$(cd "$prefix/include/rangekit" && ls -- *.hpp 2>/dev/null || true)
[ "$headers" = "$installed" ] ||
  fail "public headers of library/rangekit/: $(echo $headers); installed in $prefix/include/rangekit: $(echo $installed)"
for named in $(cat "$top/README.md" "$top"/docs/*.md 2>/dev/null | grep -oE '<rangekit/[a-z_0-9]+\.hpp>' | sort -u); do
  name=${named#<rangekit/}
  name=${name%>}
  [ -f "$prefix/include/rangekit/$name" ] || fail "the docs name $named, which is not installed"
done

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
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_CXX_FLAGS="${werror[*]}"
      -DRANGEKIT_HEADER_DIR="$prefix/include/rangekit")
    [ -n "$hint" ] && args+=(-DCMAKE_PREFIX_PATH="$prefix")
    cmake "${args[@]}" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure failed"; }
    found=$(sed -n 's/^rangekit_DIR:PATH=//p' "$work/build/CMakeCache.txt")
    found=$(cd "$found" && pwd -P)
    case $found in "$prefix"/*) ;; *) fail "find_package found rangekit in $found, not under $prefix" ;; esac
    found_version=$(sed -n 's/^ *set(PACKAGE_VERSION "\([0-9.]*\)")$/\1/p' "$found/rangekitConfigVersion.cmake")
    [ "$found_version" = "$version" ] || fail "the CMake package's version is $found_version, not $version"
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
    # Options only where a word starts: the scratch directory's random name
    # may itself hold "-I" (rangekit-consumer-Ib1Vyn).
    for dir in $(grep -oE -- ' (-I|-isystem )[^ ]+' <<<"$cmd" | sed 's/^ -I//; s/^ -isystem //'); do
      case $dir in "$prefix"/*) ;; *) fail "the compiler is given the include directory $dir: $cmd" ;; esac
    done
    cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build failed"; }
    for h in $headers; do
      [ -x "$work/build/alone_${h%.hpp}" ] || fail "no program was built on <rangekit/$h> alone"
    done
    [ -x "$work/build/file_example" ] || fail "file_example was not built"
    bin=$work/build ;;
  pkg-config)
    [ -n "$hint" ] && export PKG_CONFIG_PATH="$prefix/share/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
    cflags=$(pkg-config --cflags rangekit) || fail "pkg-config does not know rangekit"
    [ "$(pkg-config --modversion rangekit)" = "$version" ] ||
      fail "rangekit.pc's version is $(pkg-config --modversion rangekit), not $version"
    [ -z "$(pkg-config --libs rangekit | tr -d ' ')" ] || fail "rangekit.pc asks for libraries"
    [[ " $cflags " == *" -ffp-contract=off "* ]] || fail "no -ffp-contract=off in '$cflags'"
    inc=$(pkg-config --variable=includedir rangekit)
    [ "$(cd "$inc" && pwd -P)" = "$prefix/include" ] || fail "rangekit.pc's includedir $inc is not $prefix/include"
    # For a 32-bit x86 compiler the README has pkg-config users add the SSE
    # flags themselves (the .pc file is the same for every architecture).
    if i386; then
      cflags="$cflags -msse2 -mfpmath=sse"
    fi
    mkdir "$work/bin"
    sources=("$src/example.cpp" "$src/own_model.cpp" "$src/file_example.cpp")
    for h in $headers; do
      printf '#include <rangekit/%s>\nint main() { return 0; }\n' "$h" >"$work/alone_${h%.hpp}.cpp"
      sources+=("$work/alone_${h%.hpp}.cpp")
    done
    for source in "${sources[@]}"; do
      name=$(basename "$source" .cpp)
      # shellcheck disable=SC2086
      "$cxx" -std=c++20 -O2 "${werror[@]}" $cflags -MD -MF "$work/$name.d" "$source" -o "$work/bin/$name" ||
        fail "compiling $name with '$cflags' failed"
    done
    # The headers they read are those installed, all of them and no others.
    cat "$work"/*.d | tr ' \\' '\n\n' | grep -E '/rangekit/.*\.hpp$' | xargs -r realpath | sort -u >"$work/used"
    (cd "$prefix/include/rangekit" && find "$PWD" -name '*.hpp' -exec realpath {} + | sort -u) >"$work/installed"
    diff "$work/installed" "$work/used" >"$work/diff" ||
      fail "installed headers (<) and headers the consumer includes (>) differ: $(cat "$work/diff")"
    bin=$work/bin ;;
  *) fail "unknown mode" ;;
esac

for program in example own_model; do
  "$bin/$program" "$work/input" "$work/$program.stream" >/dev/null || fail "$program failed (exit $?)"
  cmp "$work/expected" "$work/$program.stream" || fail "the rc32 stream of $program differs from $tool's"
done
"$bin/file_example" "$work/input" >/dev/null || fail "the .rk file example failed (exit $?)"
echo "consumer ($mode, against $prefix): programs on $(echo $headers) built; the library's rc32 stream," \
  "through the registry's coder and through a model of its own, is $tool's, $(wc -c <"$work/expected") bytes"
