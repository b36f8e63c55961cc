#!/usr/bin/env bash
# The Debian package checked by the tools made for each of its parts: the desktop entry by
# desktop-file-validate, the AppStream metadata by appstreamcli, the package as a whole by
# lintian (no error; warnings are printed), the manual pages by man, which must show every
# file and signal of the README's tables.
#   validate_package.sh PACKAGE.deb README.md
set -uo pipefail
deb=$1 readme=$2
failed=0
fail() { echo "FAILED: $*" >&2; failed=1; }

tree=$(mktemp -d "${TMPDIR:-/tmp}/zelvo-deb-XXXXXX")
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree" || { echo "FAILED: dpkg-deb cannot unpack $deb" >&2; exit 1; }

entries=("$tree"/usr/share/applications/*.desktop)
if [ ${#entries[@]} -ne 1 ] || [ ! -f "${entries[0]}" ]; then fail "not one desktop entry in /usr/share/applications"; fi
app_id=$(basename "${entries[0]}" .desktop)
desktop-file-validate "${entries[0]}" || fail "desktop-file-validate"
grep -qx "Icon=$app_id" "${entries[0]}" || fail "the desktop entry's icon is not $app_id"
[ -f "$tree/usr/share/icons/hicolor/scalable/apps/$app_id.svg" ] || fail "no hicolor icon $app_id.svg"
metainfo=$tree/usr/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" || fail "the metainfo launches no $app_id.desktop"

report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges')
[ -z "$report" ] || echo "$report"
! grep -q '^E: ' <<<"$report" || fail "lintian reports errors"

info=$tree/usr/lib/zelvo/Zelvo.app/Info.json
grep -q '"packageManager" *: *"dpkg"' "$info" || fail "the packaged Info.json does not say it is packaged"
[ "$(readlink "$tree/usr/bin/zelvo")" = ../lib/zelvo/Zelvo.app/bin/zelvo ] || fail "/usr/bin/zelvo does not link to the bundle"

# The names in the first column of the README's tables of files and signals.
# shellcheck disable=SC2016 # the backquotes are the README's, not the shell's
names() { awk -v title="## $1" '$0 == title { on = 1; next } /^## / { on = 0 } on && /^\| `/' "$readme" |
  grep -o '^| [^|]*' | grep -o '`[^`]*`' | tr -d '`'; }
page=$(MANWIDTH=200 man --warnings -l "$tree/usr/share/man/man1/zelvo.1.gz" 2>"$tree/man-warnings")
[ ! -s "$tree/man-warnings" ] || { cat "$tree/man-warnings" >&2; fail "man warns of zelvo(1)"; }
for section in FILES SIGNALS "EXIT STATUS"; do
  grep -qx "$section" <<<"$page" || fail "zelvo(1) has no $section"
done
listed=0
while read -r name; do
  listed=$((listed + 1))
  grep -qF -- "$name" <<<"$page" || fail "zelvo(1) does not show $name of the README"
done < <(names "Runtime files"; names "Signals")
[ "$listed" -ge 10 ] || fail "only $listed names found in the README's tables"
ctl=$(MANWIDTH=200 man --warnings -l "$tree/usr/share/man/man1/zelvo-ctl.1.gz" 2>"$tree/man-warnings")
[ ! -s "$tree/man-warnings" ] || { cat "$tree/man-warnings" >&2; fail "man warns of zelvo-ctl(1)"; }
for word in start stop toggle settings "EXIT STATUS"; do
  grep -q -- "$word" <<<"$ctl" || fail "zelvo-ctl(1) does not show $word"
done
exit "$failed"
