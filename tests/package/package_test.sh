#!/usr/bin/env bash
# package_test.sh BUILD_DIR SOURCE_DIR: builds the .deb and checks it as installed (see CMakeLists.txt).
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d /tmp/tw_package.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for f in "$build/cli/tarnwick" "$build/packaging/tarnwick.1.gz" "$build/resources/example.zip" \
         "$build/tools/tarnwick-gen"; do
  [ -e "$f" ] || fail "$f is not built (build tarnwick, package_files, example_zip and tarnwick-gen first)"
done

# 1. The package.
(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$work/out/tarnwick_${version}_amd64.deb"
[ -f "$deb" ] || { ls "$work/out"; fail "no $deb"; }
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libsdl2 libdcmtk libsqlite3 libcurl; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# 2. Installed into a temporary root.
root="$work/root"
dpkg -x "$deb" "$root"
bin="$root/usr/bin/tarnwick"
for f in usr/share/applications/tarnwick.desktop usr/share/mime/packages/tarnwick.xml \
         usr/share/icons/hicolor/scalable/apps/tarnwick.svg usr/share/icons/hicolor/48x48/apps/tarnwick.png \
         usr/share/man/man1/tarnwick.1.gz usr/share/bash-completion/completions/tarnwick \
         usr/share/doc/tarnwick/copyright usr/share/doc/tarnwick/conformance.md \
         usr/share/tarnwick/resources/HotMetal.plist usr/share/tarnwick/resources/example.zip; do
  [ -e "$root/$f" ] || fail "the package lacks /$f"
done
# Nothing of the build or source tree is compiled into the binary.
if grep -a -q -e "$source/" -e "$build/" "$bin"; then fail "the installed binary names the build or source tree"; fi

# 3. The installed binary, from its temporary root.
export TARNWICK_HOME="$work/home"
unset TARNWICK_RESOURCES
"$bin" --version | grep -E -q "^tarnwick $version \(built with DCMTK [0-9.]+\)$" || fail "--version: $("$bin" --version)"
"$build/tools/tarnwick-gen" --modality CT --slices 2 --size 64x64 --out "$work/series" >"$work/gen.log" 2>&1 ||
  { cat "$work/gen.log"; fail "tarnwick-gen"; }
file=$(find "$work/series" -type f | sort | head -n 1)
"$bin" info "$file" >"$work/info.txt" || fail "info $file"
grep -E -q '^modality +0$' "$work/info.txt" && grep -E -q '^columns +64$' "$work/info.txt" ||
  { cat "$work/info.txt"; fail "info does not show the CT slice (modality 0, 64 columns)"; }
"$bin" --screenshot "$work/shot.png" --frames 3 || fail "--screenshot"
[ -s "$work/shot.png" ] || fail "no screenshot"
"$bin" --man-page >"$work/man.1" && grep -q '^\.SH COMMANDS' "$work/man.1" || fail "--man-page"
zcat "$root/usr/share/man/man1/tarnwick.1.gz" >"$work/installed.1"
grep -q 'tarnwick info' "$work/installed.1" || fail "the man page lacks the info command"
bash -n "$root/usr/share/bash-completion/completions/tarnwick" || fail "bash completion does not parse"

# 4. Desktop entry, MIME type and the package's policy checks.
desktop-file-validate "$root/usr/share/applications/tarnwick.desktop" || fail "desktop-file-validate"
xmllint_ok=1
if command -v xmllint >/dev/null; then xmllint --noout "$root/usr/share/mime/packages/tarnwick.xml" || xmllint_ok=0; fi
[ "$xmllint_ok" = 1 ] || fail "the MIME description is not well-formed"
if command -v lintian >/dev/null; then
  lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
  if grep -q '^E:' "$work/lintian.txt"; then cat "$work/lintian.txt"; fail "lintian reports errors"; fi
else
  echo "lintian is not installed: skipped (bash scripts/setup.sh installs it)" >&2
fi
echo "package ok: $deb"
