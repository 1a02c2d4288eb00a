#!/usr/bin/env bash
# Installs Halvorine desktop, or removes it.
#   scripts/install.sh [--system] [--prefix DIR] [--pubkey FILE | --no-verify] [BUNDLE]
#   scripts/install.sh --uninstall [--system] [--prefix DIR]
# BUNDLE is a staged bundle directory (scripts/bundle.sh, `cmake --install`) or an update
# archive made by scripts/release.sh; without one, a Release bundle of this checkout is built.
# An archive must be signed: its signature ARCHIVE.minisig beside it is checked with minisign
# against the updater's key in app/config/halvorine.json (or the public key file --pubkey
# names). An unsigned or wrongly signed archive is refused unless --no-verify is given.
#
# For the user (no root; updates then need no password):
#   ~/.local/opt/halvorine-desktop, with the desktop entry and icons under $XDG_DATA_HOME
#   (~/.local/share) so the app appears in the desktop's launcher.
# --system (as root): /opt/halvorine-desktop, entry and icons under /usr/local/share; updates
#   then ask for an administrator's password, through the polkit actions
#   com.halvorine.desktop.update and .downgrade (/usr/share/polkit-1/actions) that name what
#   is approved, and the bundle's helper installs only what the updater's key signed.
# --prefix DIR puts everything under DIR instead (DIR/opt, DIR/share), for tests and packaging.
#
# The icons in the launcher are links into the bundle, so an update brings its own. What the
# app stores for its pages (~/.local/share/com.halvorine.desktop) is kept on --uninstall.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

mode=install system=0 prefix="" source="" verify=1 pubkey=""
while [ $# -gt 0 ]; do
  case $1 in
    --uninstall) mode=uninstall; shift ;;
    --no-verify) verify=0; shift ;;
    --pubkey) [ $# -ge 2 ] || usage; pubkey=$2; shift 2 ;;
    --system) system=1; shift ;;
    --prefix) [ $# -ge 2 ] || usage; prefix=$2; shift 2 ;;
    -h|--help) usage ;;
    -*) usage ;;
    *) [ -z "$source" ] || usage; source=$1; shift ;;
  esac
done
[ "$mode" = uninstall ] && [ -n "$source" ] && usage

if [ -n "$prefix" ]; then
  mkdir -p "$prefix"
  prefix=$(cd "$prefix" && pwd)
  opt=$prefix/opt share=$prefix/share
elif [ $system = 1 ]; then
  [ "$(id -u)" = 0 ] || fail "--system installs into /opt and /usr/local/share: run it as root (sudo $0 --system ...)"
  opt=/opt share=/usr/local/share
else
  [ "$(id -u)" != 0 ] || fail "as root, say --system (a per-user install belongs to a user)"
  opt=$HOME/.local/opt share=${XDG_DATA_HOME:-$HOME/.local/share}
fi
bundle=$opt/$name
entry=$share/applications/$id.desktop
icons=$share/icons/hicolor
# Names the app itself removes at start when an install was cut short beside the bundle.
staging_prefix=.$name.update-
# The polkit action a system-wide install's updates ask for (only system-wide: polkit reads
# its actions from /usr/share alone).
policy=/usr/share/polkit-1/actions/$id.update.policy

refresh_caches() {
  # Only a cache that exists must be refreshed; without one the desktop reads the directory.
  if [ -f "$icons/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -q -t -f "$icons" || true
  fi
  # Launchers watch these directories; the entry declares no MIME types, so no MIME cache.
  [ -d "$icons" ] && touch "$icons"
  [ -d "$share/applications" ] && touch "$share/applications"
  return 0
}

remove_launcher_entries() {
  rm -f "$entry"
  for icon in "$icons"/*/apps/"$id".png "$icons"/*/apps/"$id".svg; do
    [ -e "$icon" ] || [ -L "$icon" ] && rm -f "$icon"
  done
  return 0
}

if [ "$mode" = uninstall ]; then
  [ -d "$bundle" ] || [ -f "$entry" ] || fail "$product desktop is not installed in $opt"
  remove_launcher_entries
  if [ $system = 1 ] && [ -z "$prefix" ]; then rm -f "$policy"; fi
  rm -rf "$bundle" "$opt"/"$staging_prefix"*
  # Folders the install may have made, where nothing else lives now.
  for dir in "$icons"/*/apps "$icons"/* "$icons" "$share/icons" "$share/applications" "$opt"; do
    [ -d "$dir" ] && rmdir --ignore-fail-on-non-empty "$dir"
  done
  refresh_caches
  echo "removed $product desktop from $opt"
  [ $system = 1 ] || [ -n "$prefix" ] ||
    echo "what its pages stored is kept in ${XDG_DATA_HOME:-$HOME/.local/share}/$id; remove that folder to forget it"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The bundle to install, as a directory.
if [ -z "$source" ]; then
  source=$("$here/scripts/bundle.sh" --out "$work")
elif [ -f "$source" ]; then
  if [ $verify = 1 ]; then
    [ -f "$source.minisig" ] ||
      fail "$source is not signed (no $source.minisig beside it); give --no-verify to install it anyway"
    command -v minisign >/dev/null || fail "minisign is needed to check the signature (apt-get install minisign)"
    if [ -z "$pubkey" ]; then
      key=$(config_value .updater.pubkey)
      [ -n "$key" ] || fail "cannot find the updater's key in app/config/halvorine.json; give --pubkey FILE"
      pubkey=$work/updater.pub
      printf '%s' "$key" | base64 -d > "$pubkey" || fail "the updater's key in app/config/halvorine.json is not Base64"
    fi
    minisign -V -q -p "$pubkey" -m "$source" -x "$source.minisig" >/dev/null 2>&1 ||
      fail "$source does not carry a valid signature by the updater's key ($source.minisig); give --no-verify to install it anyway"
  fi
  mkdir "$work/unpacked"
  tar -xzf "$source" -C "$work/unpacked" --no-same-owner || fail "$source is not a gzip tar archive"
  mapfile -t tops < <(find "$work/unpacked" -mindepth 1 -maxdepth 1)
  [ ${#tops[@]} = 1 ] && [ -d "${tops[0]}" ] || fail "$source must hold one top-level directory, the bundle"
  source=${tops[0]}
fi
[ -d "$source" ] || fail "no bundle at $source"
[ -f "$source/.bundle" ] && [ -x "$source/bin/$name" ] || fail "$source is not a bundle (needs .bundle and bin/$name)"
read -r _ version _ < "$source/.bundle" || true

# The Debian packages the bundle runs on.
if [ -f "$source/share/$name/runtime-packages.txt" ] && command -v dpkg-query >/dev/null; then
  missing=()
  while read -r pkg; do
    [ -n "$pkg" ] || continue
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done < "$source/share/$name/runtime-packages.txt"
  if [ ${#missing[@]} -gt 0 ]; then
    echo "install.sh: the app needs these packages, which are not installed: ${missing[*]}" >&2
    echo "  install them with: sudo apt-get install ${missing[*]}" >&2
  fi
fi

# Copy beside the installed bundle first, then put it in place: at every moment the
# installed path holds a whole bundle, old or new.
mkdir -p "$opt"
staged=$(mktemp -d "$opt/${staging_prefix}install-XXXXXX")
cp -R --no-preserve=ownership "$source"/. "$staged"/
chmod -R u+rwX,go+rX,go-w,ug-s "$staged"
chmod 755 "$staged"
if [ -e "$bundle" ]; then
  old=$(mktemp -u "$opt/${staging_prefix}old-XXXXXX")
  mv -T "$bundle" "$old"
  if ! mv -T "$staged" "$bundle"; then
    mv -T "$old" "$bundle"
    fail "could not move the new bundle into $bundle; the old one is back in place"
  fi
  rm -rf "$old"
else
  mv -T "$staged" "$bundle"
fi

# The launcher's entry, naming the installed program by its absolute path, and the icons as
# links into the bundle. Exec is quoted and escaped as desktop entries require (the quoting
# escapes first, then the string escapes; "%" is doubled); TryExec is a plain string.
exec_path=$bundle/bin/$name
case $exec_path in *$'\n'*) fail "the install path must not contain a line break" ;; esac
exec_field=$(printf '%s' "$exec_path" | sed 's/%/%%/g')
case $exec_path in
  *[[:space:]\"\'\\\`\$\;\&\|\<\>\~\*\?\#\(\)]*)
    exec_field="\"$(printf '%s' "$exec_field" | sed 's/[\\"`$]/\\&/g')\"" ;;
esac
exec_field=$(printf '%s' "$exec_field" | sed 's/\\/\\\\/g')
try_exec=$(printf '%s' "$exec_path" | sed 's/\\/\\\\/g')
remove_launcher_entries
mkdir -p "$share/applications"
sed -e "s|^Exec=.*|Exec=$(printf '%s' "$exec_field" | sed 's/[|&\\]/\\&/g')|" \
    -e "s|^TryExec=.*|TryExec=$(printf '%s' "$try_exec" | sed 's/[|&\\]/\\&/g')|" \
    "$bundle/share/applications/$id.desktop" > "$entry"
for icon in "$bundle"/share/icons/hicolor/*/apps/*; do
  [ -e "$icon" ] || continue
  rel=${icon#"$bundle"/share/icons/hicolor/}
  mkdir -p "$icons/$(dirname "$rel")"
  ln -sfn "$icon" "$icons/$rel"
done
refresh_caches

# Updates of a system-wide install run the bundle's helper as root through pkexec; the
# package's polkit actions (which name /opt/$name, this install's bundle) are what the
# password prompt shows: "update", or "downgrade" for an older release.
if [ $system = 1 ] && [ -z "$prefix" ] && [ -x "$bundle/libexec/install-update" ]; then
  mkdir -p "$(dirname "$policy")"
  install -m 644 "$here/app/deb/$id.update.policy" "$policy"
fi

echo "installed $product desktop ${version:-} in $bundle"
echo "start it from the desktop's launcher, or run $exec_path"
