#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and checks it as a user's machine gets it: its
# control fields and file list, the desktop entry and AppStream validators, and the installed app
# itself: unpacked into a throwaway root and started by its desktop entry's Exec line, it must
# reach the main screen in a real window (tests/e2e/package/). Runs inside the private services
# of scripts/with-services.sh, starting them when it is called without.
#   scripts/test-package.sh [--tree BUILD_DIR]   # the options of scripts/package.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
if [ -z "${ZELMAR_TEST_SERVICES:-}" ]; then
  exec "$root/scripts/with-services.sh" "$0" "$@"
fi

id=com.morvalintex.zelmar-zevuruvov
status=0
fail() {
  echo "package check: $*" >&2
  status=1
}

deb="$(scripts/package.sh "$@")"
echo "package check: $deb"
work="$(mktemp -d "${TMPDIR:-/tmp}/zelmar-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# The control fields: the library packages the executable links (dpkg-shlibdeps), the ffmpeg it
# runs, a Secret Service provider for the credentials and the page's first font.
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = zelmar-zevuruvov ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 0.1.5 ] || fail "Version is '$(field Version)'"
depends=", $(field Depends),"
for needed in ffmpeg libqt6webenginecore6 libqt6webenginewidgets6 libsecret-1-0 libpulse0 libcurl4; do
  [[ "$depends" == *", $needed"[\ ,]* ]] || fail "Depends lacks $needed: $depends"
done
recommends=", $(field Recommends),"
for wanted in gnome-keyring fonts-inter; do
  [[ "$recommends" == *", $wanted"[\ ,]* ]] || fail "Recommends lacks $wanted: $recommends"
done

# The files, exactly: nothing of the build tree, no ffmpeg of its own.
expected="$work/expected.txt"
{
  echo "./usr/bin/zelmar-zevuruvov"
  echo "./usr/share/applications/$id.desktop"
  for f in LICENSE.ffmpeg THIRD-PARTY-NOTICES changelog.gz copyright; do echo "./usr/share/doc/zelmar-zevuruvov/$f"; done
  for size in 16 24 32 48 64 128 256; do echo "./usr/share/icons/hicolor/${size}x${size}/apps/$id.png"; done
  echo "./usr/share/man/man1/zelmar-zevuruvov.1.gz"
  echo "./usr/share/metainfo/$id.metainfo.xml"
} | sort >"$expected"
dpkg-deb --contents "$deb" >"$work/contents.txt"
awk '$1 !~ /^d/ { print $6 }' "$work/contents.txt" | sort >"$work/files.txt"
diff -u "$expected" "$work/files.txt" >&2 || fail "the package's files differ from the list above"
awk '$2 != "root/root" { print }' "$work/contents.txt" | grep . >&2 && fail "files not owned by root"
grep -q '^-rwxr-xr-x root/root .* \./usr/bin/zelmar-zevuruvov$' "$work/contents.txt" ||
  fail "the executable is not mode 755"

# Debian's own checker: any error or warning fails the step. Run as root it prints a note that
# it runs as root, which is no finding.
lintian --fail-on error,warning "$deb" >&2 ||
  fail "lintian reports errors or warnings"

# What the desktop and software centres read.
dpkg-deb -x "$deb" "$work/root"
desktop="$work/root/usr/share/applications/$id.desktop"
# Its hints count too (two main categories, for one, list the app twice in some menus).
validated="$(desktop-file-validate "$desktop" 2>&1)" || fail "desktop-file-validate"
[ -z "$validated" ] || fail "desktop-file-validate says: $validated"
# The identifier's hyphen, which AppStream merely discourages, is the product's own.
appstreamcli validate --no-net --strict --override=cid-contains-hyphen=pedantic \
  "$work/root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
appstreamcli validate-tree --no-net "$work/root" || fail "appstreamcli validate-tree"
grep -q "GNU General Public License" "$work/root/usr/share/doc/zelmar-zevuruvov/LICENSE.ffmpeg" ||
  fail "LICENSE.ffmpeg names no licence"
grep -q "^react 19" "$work/root/usr/share/doc/zelmar-zevuruvov/THIRD-PARTY-NOTICES" ||
  fail "THIRD-PARTY-NOTICES lacks React"

# The Exec line with its field codes (%f, %U, ...) taken out; the throwaway root stands for /.
exec_line="$(sed -n 's/^Exec=//p' "$desktop" | head -n1 | sed -E 's/ ?%[fFuUdDnNickvm]//g')"
read -r -a command <<<"$exec_line"
if [ "${#command[@]}" -ne 1 ] || [[ "${command[0]}" != /* ]]; then
  fail "Exec is not one absolute program: '$exec_line'"
  exit 1
fi
app="$work/root${command[0]}"
[ -x "$app" ] || { fail "$app is not installed as an executable"; exit 1; }

ZELMAR_E2E_APP="$app" ZELMAR_PACKAGE_ROOT="$work/root" \
  ZELMAR_E2E_ARTIFACTS_DIR="$root/build/e2e-artifacts-package" \
  bash tests/e2e/run.sh package/installed.test.mjs || status=1
exit $status
