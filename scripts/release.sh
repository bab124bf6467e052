#!/usr/bin/env bash
# Makes the files of one release that installed copies update themselves from:
#   quorvane-<version>-linux-<arch>.tar.gz          the application folder (bin/quorvane, the desktop
#                                                   entry, the icons), as `cmake --install` lays it out
#   quorvane-<version>-linux-<arch>.tar.gz.minisig  its minisign signature; the trusted comment names
#                                                   the version ("... version:<version>")
#   latest.json                                     the manifest: version, date, notes, and for this
#                                                   platform the bundle's address and signature
#
#   scripts/release.sh --version X.Y.Z --key SECRET_KEY [--public-key PUBLIC_KEY] [--url DOWNLOADS]
#                      [--notes TEXT] [--out DIR] [--folder APP_FOLDER]
#
# Without --folder it builds the program first (build-release/, a Release build) with that version,
# the web site of QUORVANE_WEBSITE and the key pair's public key, so that the release verifies the
# next one with the same key; it is installed under /opt/quorvane. --folder packs an application folder
# that is already laid out instead, whose program must be of that version. --url is the https address
# the bundle will be served from (default: <web site>/download); latest.json goes to
# <web site>/download/latest.json. Files land in --out (default: release/<version>).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
website=${QUORVANE_WEBSITE:-https://quorvane.example}
version="" key="" public_key="" url="" notes="" out="" folder=""
while [[ $# -gt 0 ]]; do
  case $1 in
    --version) version=${2:?}; shift ;;
    --key) key=${2:?}; shift ;;
    --public-key) public_key=${2:?}; shift ;;
    --url) url=${2:?}; shift ;;
    --notes) notes=${2?}; shift ;;
    --out) out=${2:?}; shift ;;
    --folder) folder=${2:?}; shift ;;
    -h | --help) sed -n '2,21p' "$0"; exit 0 ;;
    *) echo "release.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
fail() { echo "release.sh: $*" >&2; exit 1; }
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?$ ]] || fail "--version must read X.Y.Z, not '$version'"
[[ -f $key ]] || fail "--key must name a minisign secret key file"
url=${url:-$website/download}
url=${url%/}
[[ $url == https://* ]] || fail "--url must be an https address: installed copies fetch nothing else"
out=${out:-$top/release/$version}

case $(uname -m) in
  x86_64) arch=x86_64 ;;
  aarch64 | arm64) arch=aarch64 ;;
  *) arch=$(uname -m) ;;
esac
target=linux-$arch
name=quorvane-$version-$target.tar.gz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [[ -z $folder ]]; then
  if [[ -z $public_key ]]; then
    public_key=$work/public.key
    minisign -R -s "$key" -p "$public_key" || fail "could not read the public key out of $key"
  fi
  pubkey=$(base64 -w0 "$public_key")
  build_dir=${QV_RELEASE_BUILD_DIR:-$top/build-release}
  QV_BUILD_DIR=$build_dir QV_BUILD_TYPE=Release QV_BUILD_TARGETS=quorvane \
    QV_CMAKE_SETTINGS="-DQUORVANE_VERSION=$version -DQUORVANE_UPDATE_PUBKEY=$pubkey" "$top/scripts/build.sh"
  DESTDIR=$work/staging cmake --install "$build_dir" --prefix /opt/quorvane >/dev/null
  folder=$work/staging/opt/quorvane
fi
[[ -x $folder/bin/quorvane ]] || fail "$folder holds no program bin/quorvane"
# The program reports its version in its user agent: a bundle must hold the version it announces, or
# installed copies would install it again and again.
LC_ALL=C grep -qaP "quorvane/\Q$version\E\x00" "$folder/bin/quorvane" ||
  fail "$folder/bin/quorvane is not version $version"

mkdir -p "$out"
tar --create --gzip --file "$out/$name" --directory "$folder" --sort=name --owner=0 --group=0 --numeric-owner .
minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" \
  -t "timestamp:$(date +%s) file:$name version:$version" >&2
VERSION=$version NOTES=$notes URL="$url/$name" SIGNATURE=$(base64 -w0 "$out/$name.minisig") TARGET=$target \
  node -e '
    const e = process.env;
    const manifest = {
      version: e.VERSION,
      notes: e.NOTES,
      pub_date: new Date().toISOString().replace(/\.\d{3}Z$/, "Z"),
      platforms: { [e.TARGET]: { url: e.URL, signature: e.SIGNATURE } },
    };
    process.stdout.write(JSON.stringify(manifest, null, 2) + "\n");
  ' >"$out/latest.json"
echo "$out/$name"
echo "$out/$name.minisig"
echo "$out/latest.json"
