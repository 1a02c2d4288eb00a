#!/usr/bin/env bash
# Makes a signed release for the update service.
#   scripts/release.sh VERSION --key SECRET_KEY [--out DIR] [--url-base URL] [--notes TEXT]
#                      [--build-dir DIR] [-- CMAKE_ARGS...]
# The minisign secret key comes from the caller: --key, or the file named by
# HALVORINE_RELEASE_KEY; never from this repository. minisign asks for its password if it
# has one.
#
# Writes to DIR (default build/release-VERSION):
#   halvorine-desktop-VERSION-linux-x86_64.tar.gz          the update archive: the Release
#                                                          bundle as one top-level directory
#   halvorine-desktop-VERSION-linux-x86_64.tar.gz.minisig  its signature (pre-hashed)
#   halvorine-desktop_DEBVERSION_amd64.deb                 the same bundle as a Debian package
#                                                          (scripts/deb.sh), and .minisig
#   latest.json                                            the release manifest the update
#                                                          service answers a check with
#   halvorine-page-api-VERSION.tgz                         the typed page client of this
#                                                          release's commands (npm pack), for
#                                                          the hosted application's authors
# The manifest's download URLs are URL/<file>; URL defaults to the update service's
# https://<host>/releases/VERSION. A build with test hooks (updater or network) is refused.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

[ $# -ge 1 ] || usage
version=$1; shift
[[ $version =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] ||
  fail "$version is not a semantic version (like 1.2.3 or 1.2.3-rc.1)"
key=${HALVORINE_RELEASE_KEY:-} out="" url_base="" notes="" build="$here/build/release-bundle"
while [ $# -gt 0 ]; do
  case $1 in
    --key) key=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --url-base) url_base=$2; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --) shift; break ;;
    *) usage ;;
  esac
done
[ -n "$key" ] || fail "say which minisign secret key signs the release: --key FILE or HALVORINE_RELEASE_KEY=FILE"
[ -f "$key" ] || fail "no secret key at $key"
command -v minisign >/dev/null || fail "minisign is needed to sign (apt-get install minisign)"
command -v npm >/dev/null || fail "npm is needed to pack the page client (apt-get install npm)"
out=${out:-$here/build/release-$version}
mkdir -p "$out"
out=$(cd "$out" && pwd)

if [ -z "$url_base" ]; then
  # The update service's origin, from its first endpoint.
  [[ $(config_value '.updater.endpoints[0]') =~ ^(https://[^/]+)/ ]] ||
    fail "cannot find the update service's host in app/config/halvorine.json; give --url-base"
  url_base=${BASH_REMATCH[1]}/releases/$version
fi
[[ $url_base == https://* ]] || fail "the download URL must use https: $url_base"

# The bundle, built as a release: no test hooks, whatever the build tree held before.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
bundle=$("$here/scripts/bundle.sh" --version "$version" --build-dir "$build" --out "$stage" -- "$@")
for hook in HALVORINE_UPDATER_TEST_HOOKS HALVORINE_TEST_NETWORK; do
  grep -q "^$hook:BOOL=OFF$" "$build/CMakeCache.txt" || fail "the build has $hook on; a release must not"
done
read -r _ built _ < "$bundle/.bundle"
[ "$built" = "$version" ] || fail "the bundle says it is $built, not $version"

# One top-level directory; entries in a fixed order, owned by nobody in particular and with
# the bundle's modes (the owner writes, everyone reads, nothing set-id), whatever the build
# tree's umask was, so the same build packs to the same bytes.
archive=$name-$version-linux-x86_64.tar.gz
tar --sort=name --owner=0 --group=0 --numeric-owner --mode='u+rwX,go+rX,go-w,ug-s,-t' \
  --mtime=@"${SOURCE_DATE_EPOCH:-$(date +%s)}" \
  -C "$stage" -cf - "$name" | gzip -n -9 > "$out/$archive"

# The same bundle as a package, for Debian-family systems: installed and updated by apt.
deb=$("$here/scripts/deb.sh" --out "$out" "$stage/$name")

# The trusted comment binds each file to this version and platform (the updater checks it).
for file in "$archive" "$(basename "$deb")"; do
  minisign -S -s "$key" -m "$out/$file" -x "$out/$file.minisig" -t "$name $version linux-x86_64 $file" >&2
done
signature=$(base64 -w0 < "$out/$archive.minisig")
deb_signature=$(base64 -w0 < "$deb.minisig")

# The manifest, written by CMake's JSON support (a build dependency) so the notes are escaped.
cmake -DOUT="$out/latest.json" -DVERSION="$version" -DNOTES="$notes" -DURL="$url_base/$archive" \
  -DSIGNATURE="$signature" -DDEB_URL="$url_base/$(basename "$deb")" -DDEB_SIGNATURE="$deb_signature" -DPUB_DATE="$(date -u +%Y-%m-%dT%H:%M:%SZ)" -P "$here/scripts/release-manifest.cmake"

# The page client generated from the same build's command tables, packed as npm would publish it.
cmake --build "$build" --target halvorine_page_api >&2
client=$(cd "$out" && npm pack "$build/page-api" --pack-destination "$out" --silent)

echo "release $version:"
echo "  $out/$archive"
echo "  $out/$archive.minisig"
echo "  $deb"
echo "  $deb.minisig"
echo "  $out/latest.json (serve it for checks from versions before $version)"
echo "  $out/$client (the page client: npm install it, or publish it)"
