#!/usr/bin/env bash
# Packs a staged bundle as a Debian package.
#   scripts/deb.sh BUNDLE [--out DIR] [--maintainer "NAME <MAIL>"]
# BUNDLE is a staged bundle (scripts/bundle.sh); the package is OUT/halvorine-desktop_<version>_amd64.deb
# (OUT defaults to the current directory) and its path is printed. The package installs:
#   /opt/halvorine-desktop               the bundle, its marker saying a package installed it
#   /usr/bin/halvorine-desktop           a link to the bundle's executable
#   /usr/share/applications, icons       the desktop entry and the application icon
#   /usr/share/metainfo                  the AppStream entry software centres show
#   /usr/share/polkit-1/actions          the actions the update's password prompt names
# Depends: is the bundle's own runtime package list (app/packages-runtime.txt). Desktop and
# icon caches are refreshed by the triggers of desktop-file-utils and the icon theme, so the
# package has no maintainer script but a prerm that removes an interrupted update's leftovers.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bundle="" out=$PWD maintainer="Halvorine <desktop@halvorine.app>"
while [ $# -gt 0 ]; do
  case $1 in
    --out) out=$2; shift 2 ;;
    --maintainer) maintainer=$2; shift 2 ;;
    -*) usage ;;
    *) [ -z "$bundle" ] || usage; bundle=$1; shift ;;
  esac
done
[ -n "$bundle" ] || usage
[ -f "$bundle/.bundle" ] && [ -x "$bundle/bin/$name" ] || fail "$bundle is not a bundle (needs .bundle and bin/$name)"
command -v dpkg-deb >/dev/null || fail "dpkg-deb is needed (apt-get install dpkg)"
read -r bundle_id version _ < "$bundle/.bundle"
[ "$bundle_id" = "$id" ] || fail "$bundle is $bundle_id, not $id"
# Debian orders "~" before everything, as semantic versions order a pre-release before its
# release; the updater maps a release's version the same way.
deb_version=$(printf '%s' "$version" | sed 's/^\([^-+]*\)-/\1~/')
arch=$(dpkg --print-architecture)
mkdir -p "$out"
out=$(cd "$out" && pwd)
deb=$out/${name}_${deb_version}_${arch}.deb
epoch=${SOURCE_DATE_EPOCH:-$(date +%s)}

root=$(mktemp -d)
chmod 755 "$root"
trap 'rm -rf "$root"' EXIT
umask 022

# The bundle, marked as the package's: the app then updates through the package manager.
mkdir -p "$root/opt"
cp -R --no-preserve=ownership "$bundle" "$root/opt/$name"
echo "$id $version deb" > "$root/opt/$name/.bundle"
chmod -R u+rwX,go+rX,go-w,ug-s "$root/opt/$name"

mkdir -p "$root/usr/bin" "$root/usr/share/applications" "$root/usr/share/metainfo" \
  "$root/usr/share/polkit-1/actions" "$root/usr/share/doc/$name" "$root/usr/share/man/man1" \
  "$root/usr/share/lintian/overrides" "$root/DEBIAN"
ln -s "/opt/$name/bin/$name" "$root/usr/bin/$name"
# The entry runs the command by name, found on PATH in /usr/bin.
install -m 644 "$bundle/share/applications/$id.desktop" "$root/usr/share/applications/$id.desktop"
for icon in "$bundle"/share/icons/hicolor/*/apps/"$id".*; do
  rel=${icon#"$bundle"/share/icons/}
  install -D -m 644 "$icon" "$root/usr/share/icons/$rel"
done
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date -u -d "@$epoch" +%Y-%m-%d)/" \
  "$here/app/deb/$id.metainfo.xml.in" > "$root/usr/share/metainfo/$id.metainfo.xml"
install -m 644 "$here/app/deb/$id.update.policy" "$root/usr/share/polkit-1/actions/$id.update.policy"
install -m 644 "$here/app/deb/copyright" "$root/usr/share/doc/$name/copyright"
install -m 644 "$here/app/deb/lintian-overrides" "$root/usr/share/lintian/overrides/$name"
gzip -9n < "$here/app/deb/$name.1" > "$root/usr/share/man/man1/$name.1.gz"
{
  echo "$name ($deb_version) stable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- $maintainer  $(LC_ALL=C date -u -R -d "@$epoch")"
} | gzip -9n > "$root/usr/share/doc/$name/changelog.gz"

depends=$(sed 's/#.*//' "$bundle/share/$name/runtime-packages.txt" | tr -s ' \t\n' '\n' | grep -v '^$' | paste -sd, | sed 's/,/, /g')
[ -n "$depends" ] || fail "$bundle names no runtime packages (share/$name/runtime-packages.txt)"
cat > "$root/DEBIAN/control" <<CONTROL
Package: $name
Version: $deb_version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Section: sound
Priority: optional
Homepage: https://halvorine.app
Description: capture both sides of a hybrid meeting
 The desktop helper of the Halvorine meeting service: it opens the workspace's
 web application and gives it the sound the computer plays, next to the
 microphone, so that a hybrid meeting is captured whole. A status icon shows
 whether it records. The app updates itself through the package manager.
CONTROL
install -m 755 "$here/app/deb/prerm" "$root/DEBIAN/prerm"
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) > "$root/DEBIAN/md5sums"
find "$root" -exec touch -h -d "@$epoch" {} +
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >&2
echo "$deb"
