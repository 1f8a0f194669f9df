#!/usr/bin/env bash
# Runs the shell blocks of a markdown page (the README) as a reader would,
# in order, each on its own with `bash -e`, in a scratch directory that holds
# the source tree's top-level entries as links, `build` as a link to the
# build tree and a HOME of its own. A fenced block whose language is `sh`
# (or `bash`, `shell`) is a shell block; the line just before it may mark it (docs/development.md):
#
#   <!-- readme-test: needs root -->        skipped
#   <!-- readme-test: needs network -->     skipped
#   <!-- readme-test: if-exists PATH -->    run only where PATH exists (in the scratch directory)
#   <!-- readme-test: skip REASON -->       skipped, for that reason
#
# Also checks that the README's table of tools (rows "| `name` | ...") names the
# registry's coders (BUILD_DIR/tools.txt), in its order.
#
# Usage: readme_test.sh SOURCE_DIR BUILD_DIR [PAGE]   (PAGE: README.md)
set -uo pipefail
src=$(cd "$1" && pwd -P)
build=$(cd "$2" && pwd -P)
page=${3:-README.md}
fail() { echo "readme test: $*" >&2; exit 1; }
[ -f "$src/$page" ] || fail "no $src/$page"

work=$(mktemp -d /tmp/rangekit-readme-XXXXXX)
trap 'rm -rf "$work"' EXIT
for entry in "$src"/* "$src"/.[!.]*; do
  [ -e "$entry" ] || continue
  name=$(basename "$entry")
  case $name in build | build-* | .git) continue ;; esac
  ln -s "$entry" "$work/$name"
done
ln -s "$build" "$work/build"
mkdir "$work/home"

# The README's table of tools against the registry.
if [ -f "$build/tools.txt" ] && [ "$page" = README.md ]; then
  table=$(sed -n 's/^| `\([a-z0-9_]*\)` | .*/\1/p' "$src/$page")
  [ "$table" = "$(cat "$build/tools.txt")" ] ||
    fail "$page's table of tools lists $(echo $table); the registry has $(tr "\n" " " <"$build/tools.txt"): add or remove rows"
fi

# Split the page into blocks: block-N.sh, and block-N.how with the mark
# ("run" when none) and the line the block starts on.
awk -v dir="$work" '
  /^```/ && inside { inside = 0; close(file); next }
  /^```(sh|bash|shell)[ \t]*$/ && !inside {
    n++; inside = 1; file = sprintf("%s/block-%03d.sh", dir, n)
    how = "run"
    if (prev ~ /^<!-- readme-test: .* -->$/) { how = prev; sub(/^<!-- readme-test: /, "", how); sub(/ -->$/, "", how) }
    printf "%s\n%d\n", how, NR + 1 > sprintf("%s/block-%03d.how", dir, n)
    close(sprintf("%s/block-%03d.how", dir, n))
    printf "" > file
    next
  }
  /^```/ && !inside { inside = 2; prev = $0; next }
  inside == 1 { print > file; next }
  inside == 2 { next }
  { prev = $0 }
' "$src/$page"

ran=0 skipped=0 failed=0
for block in "$work"/block-*.sh; do
  [ -e "$block" ] || fail "$page has no shell block"
  how=$(sed -n 1p "${block%.sh}.how")
  line=$(sed -n 2p "${block%.sh}.how")
  what="$page:$line"
  case $how in
    run) ;;
    "needs root" | "needs network") echo "skipped $what ($how)"; skipped=$((skipped + 1)); continue ;;
    skip*) echo "skipped $what (${how#skip })"; skipped=$((skipped + 1)); continue ;;
    if-exists\ *)
      path=${how#if-exists }
      if [ ! -e "$work/$path" ]; then
        echo "skipped $what ($path does not exist)"
        skipped=$((skipped + 1))
        continue
      fi ;;
    *) fail "$what: unknown mark '$how' (see docs/development.md, \"The README's commands\")" ;;
  esac
  # `build` is the build tree the test runs in: a block that configures,
  # builds or tests it would change that tree under the test.
  if grep -Eq -- '(-B|--build|--test-dir)[ =]+build([ /;&|]|$)' "$block"; then
    echo "FAILED $what: it configures, builds or tests build/, the tree this test runs in; mark it" \
      "<!-- readme-test: skip REASON -->" >&2
    failed=$((failed + 1))
    continue
  fi
  if (cd "$work" && HOME="$work/home" timeout 300 bash -e "$block") >"$block.log" 2>&1; then
    ran=$((ran + 1))
  else
    echo "FAILED $what (exit $?):" >&2
    sed 's/^/    /' "$block" >&2
    echo "  output:" >&2
    tail -n 30 "$block.log" | sed 's/^/    /' >&2
    failed=$((failed + 1))
  fi
done
echo "$page: $ran shell blocks ran, $skipped skipped, $failed failed"
[ "$failed" -eq 0 ]
