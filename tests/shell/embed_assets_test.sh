#!/usr/bin/env bash
# The embedding tool takes exactly the page, one script and one stylesheet, and refuses
# any other build output. Usage: embed_assets_test.sh VELTRIN_EMBED_ASSETS
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

make_dist() {
  rm -rf "$work/dist" && mkdir -p "$work/dist/assets"
  printf '<script type="module" src="/assets/a.js"></script><link rel="stylesheet" href="/assets/a.css">' \
    >"$work/dist/index.html"
  echo 'x' >"$work/dist/assets/a.js"
  echo 'y' >"$work/dist/assets/a.css"
}

make_dist
"$tool" "$work/dist" "$work/out.cpp" || fail "a build of the three files was refused"
grep -qF '"/assets/a.js"' "$work/out.cpp" || fail "the script is missing"

make_dist
echo '<svg/>' >"$work/dist/assets/logo.svg"
sed -i 's|</script>|</script><img src="/assets/logo.svg">|' "$work/dist/index.html"
if "$tool" "$work/dist" "$work/out2.cpp" 2>"$work/err"; then fail "a fourth file was embedded"; fi
grep -q "one assets/\*.js and one assets/\*.css" "$work/err" || fail "stderr: $(cat "$work/err")"

make_dist
cp "$work/dist/assets/a.js" "$work/dist/assets/b.js"
sed -i 's|</script>|</script><script type="module" src="/assets/b.js"></script>|' "$work/dist/index.html"
if "$tool" "$work/dist" "$work/out3.cpp" 2>/dev/null; then fail "a second script was embedded"; fi
echo "ok: embed assets"
