#!/usr/bin/env bash
# Writes the Debian package of a built bundle.
#   build-deb.sh BUNDLE PACKAGING_DIR OUTPUT.deb
# BUNDLE is build/Zelvo.app; PACKAGING_DIR holds what CMake generated for the package
# (share/ in the layout of /usr/share, and deb/: manual pages, copyright, changelog, the
# control file's template and the packaged Info.json).
set -euo pipefail
bundle=$1 packaging=$2 output=$3
umask 022

stage=$(dirname "$output")/deb-root
rm -rf "$stage"
trap 'rm -rf "$stage" "$stage.shlibs"' EXIT
lib=$stage/usr/lib/zelvo
mkdir -p "$lib" "$stage/usr/bin" "$stage/usr/share/man/man1" "$stage/usr/share/doc/zelvo" "$stage/DEBIAN"

# The bundle as a whole, so that the daemon finds its resources as in any bundle. A signature
# would not match the packaged Info.json, and a packaged copy never updates itself anyway.
cp -R --no-preserve=ownership "$bundle" "$lib/Zelvo.app"
rm -rf "$lib/Zelvo.app/signature"
install -m 0644 "$packaging/deb/Info.json" "$lib/Zelvo.app/Info.json"
chmod -R u=rwX,go=rX "$lib"
binaries=()
for file in "$lib/Zelvo.app/bin/"*; do
  [ -L "$file" ] || ! head -c4 "$file" | grep -q 'ELF' || binaries+=("$file")
done
# As dh_strip does; the debugging symbols stay in the build tree.
strip --strip-unneeded --remove-section=.comment --remove-section=.note "${binaries[@]}"
ln -s ../lib/zelvo/Zelvo.app/bin/zelvo "$stage/usr/bin/zelvo"
ln -s ../lib/zelvo/Zelvo.app/bin/zelvo-ctl "$stage/usr/bin/zelvo-ctl"

cp -R --no-preserve=ownership "$packaging/share/." "$stage/usr/share/"
for page in zelvo zelvo-ctl; do
  gzip -9n <"$packaging/deb/$page.1" >"$stage/usr/share/man/man1/$page.1.gz"
done
install -m 0644 "$packaging/deb/copyright" "$stage/usr/share/doc/zelvo/copyright"
gzip -9n <"$packaging/deb/changelog" >"$stage/usr/share/doc/zelvo/changelog.gz"
find "$stage/usr/share" -type f -exec chmod 0644 {} +
find "$stage" -type d -exec chmod 0755 {} +

# The libraries the binaries link, as dependencies with the versions their symbols need;
# dpkg-shlibdeps reads the package's name from a debian/control of its working directory.
mkdir -p "$stage.shlibs/debian"
printf 'Source: zelvo\n\nPackage: zelvo\nArchitecture: any\n' >"$stage.shlibs/debian/control"
depends=$(cd "$stage.shlibs" && dpkg-shlibdeps -O "${binaries[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "build-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }

homepage=$(sed -n 's/^ *"siteURL" *: *"\(http[^"]*\)".*/\1/p' "$lib/Zelvo.app/Info.json")
sed -e "s|%ARCH%|$(dpkg --print-architecture)|" \
    -e "s|%INSTALLED_SIZE%|$(du -sk --apparent-size "$stage/usr" | cut -f1)|" \
    -e "s|%DEPENDS%|$depends|" \
    -e "s|%HOMEPAGE%|${homepage:+Homepage: $homepage\\n}|" \
    "$packaging/deb/control.in" >"$stage/DEBIAN/control"
(cd "$stage" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"

dpkg-deb --root-owner-group -Zxz --build "$stage" "$output.partial" >/dev/null
mv "$output.partial" "$output"
echo "build-deb: wrote $output"
