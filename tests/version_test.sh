#!/usr/bin/env bash
# One version everywhere: every program that speaks to people answers
# --version with the project's version, --help with every option its manual
# page gives (and exit 0), and a bad option with a short hint on standard
# error (not the whole help); every manual page's footer names the version;
# the Python module's rangekit.__version__ is the version (where the module
# is built); the version the docs ask find_package for is the project's
# major.minor.
#
# Usage: version_test.sh VERSION SOURCE_DIR MAN_DIR PROGRAM...
#   PYTHON (with PYTHONPATH) names the interpreter that imports the module.
set -uo pipefail
version=$1 src=$2 man=$3
shift 3
failures=0
fail() { echo "versions: $*" >&2; failures=$((failures + 1)); }
run() { "$@"; }

[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "the project's version '$version' is not MAJOR.MINOR.PATCH"
[ $# -gt 0 ] || fail "no program given"

# The options a manual page lists under OPTIONS: the option words of the
# lines after each .TP (".BI \-\-from " n"", ".BR \-h ", " \-\-help").
page_options() {
  sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$1" | awk 'tp { print; tp = 0 } /^\.TP/ { tp = 1 }' |
    sed 's/\\-/-/g' | grep -oE -- '(^| )--?[a-z][a-z0-9-]*' | tr -d ' ' | sort -u
}

for program in "$@"; do
  name=$(basename "$program")
  out=$(run "$program" --version 2>&1)
  rc=$?
  [ "$rc" -eq 0 ] || fail "$name --version exits $rc"
  [ "$(wc -l <<<"$out")" -eq 1 ] && [[ $out == *" $version" ]] ||
    fail "$name --version prints '$out', not one line ending in the version $version"

  help=$(run "$program" --help 2>&1)
  rc=$?
  [ "$rc" -eq 0 ] || fail "$name --help exits $rc"
  for option in --help --version; do
    grep -qe "$option" <<<"$help" || fail "$name --help does not list $option"
  done
  if [ -f "$man/$name.1" ]; then
    options=$(page_options "$man/$name.1")
    [ -n "$options" ] || fail "$man/$name.1 lists no options"
    for option in $options; do
      grep -qe "$option\\b" <<<"$help" || fail "$name --help does not explain $option, which its manual page lists"
    done
    for option in --help --version; do
      grep -qx -- "$option" <<<"$options" || fail "$man/$name.1 does not list $option"
    done
  else
    fail "$name has no manual page $man/$name.1"
  fi

  err=$(run "$program" --no-such-option 2>&1 >/dev/null)
  rc=$?
  [ "$rc" -ne 0 ] || fail "$name --no-such-option exits 0"
  [ "$(wc -l <<<"$err")" -le 4 ] || fail "$name repeats its whole usage after a bad option ($(wc -l <<<"$err") lines)"
  grep -qe "--help" <<<"$err" || fail "$name does not point to --help after a bad option: $err"
done

for page in "$man"/*.[1-9]; do
  [ -e "$page" ] || { fail "no manual page in $man"; break; }
  th=$(grep -m1 '^\.TH' "$page")
  [[ $th == *"\"rangekit $version\""* ]] || fail "$(basename "$page")'s footer does not give rangekit $version: $th"
done

# What the README, the pages under docs/ and the consumer test ask find_package for.
minor=${version%.*}
for f in "$src/README.md" "$src"/docs/*.md "$src/tests/consumer/CMakeLists.txt"; do
  asked=$(sed -n 's/^ *find_package(rangekit \([0-9][0-9.]*\).*/\1/p' "$f")
  [ -z "$asked" ] || [ "$asked" = "$minor" ] ||
    fail "$(basename "$f") asks find_package for rangekit $asked; the version is $version"
done

if [ -n "${PYTHON:-}" ] && "$PYTHON" -c 'import rangekit' 2>/dev/null; then
  py=$("$PYTHON" -c 'import rangekit; print(getattr(rangekit, "__version__", "(none)"))' 2>&1)
  [ "$py" = "$version" ] || fail "rangekit.__version__ is $py, not $version"
  echo "rangekit.__version__ is $py"
else
  echo "the Python module is not built (or no PYTHON): rangekit.__version__ not checked"
fi

[ "$failures" -eq 0 ] || exit 1
echo "versions agree: $version in $(for p in "$@"; do basename "$p"; done | xargs) and the manual pages"
