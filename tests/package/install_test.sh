#!/usr/bin/env bash
# The Debian package as a user gets it: built by scripts/package around the given program
# (default: the debug build's) with a signing key made for the test, checked for its
# contents and dependencies, installed with `apt install ./…deb`, run as `vorpex --serve`
# from where it was installed, and removed again. Needs root (or sudo without a password).
set -euo pipefail
cd "$(dirname "$0")/../.."
binary=$(realpath "${1:-build/debug/vorpex}")
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo -n"
apt_get() { $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -qq "$@" >/dev/null; }
fail() { echo "package test: $*" >&2; exit 1; }

work=$(mktemp -d)
server=""
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  if dpkg-query -W -f='${Status}' vorpex 2>/dev/null | grep -q 'install ok installed'; then apt_get remove vorpex; fi
  rm -rf "$work"
}
trap cleanup EXIT

dpkg-query -W -f='${Status}' vorpex 2>/dev/null | grep -q 'install ok installed' && fail "vorpex is already installed here"
minisign -G -f -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
deb=$(scripts/package --key "$work/release.key" --binary "$binary" --out "$work/out" --compression none \
  --base-url https://updates.example/vorpex)

# What the package holds and needs.
contents=$(dpkg-deb -c "$deb")
for path in ./usr/lib/vorpex/vorpex ./usr/lib/vorpex/installed-by-package ./usr/bin/vorpex \
  ./usr/share/applications/vorpex.desktop ./usr/share/icons/hicolor/scalable/apps/vorpex.svg \
  ./usr/share/doc/vorpex/copyright; do
  grep -q " $path\( \|$\)" <<<"$contents" || fail "the package lacks $path"
done
for size in 16 24 32 48 64 128 256; do
  grep -q " ./usr/share/icons/hicolor/${size}x${size}/apps/vorpex.png$" <<<"$contents" || fail "no ${size}px icon"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libssh-4 libsqlite3-0 libcurl4 libssl3 libc6; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/vorpex/copyright >"$work/copyright"
for licence in "Boost Software License" "MIT License" "react"; do
  grep -q "$licence" "$work/copyright" || fail "the licences lack $licence"
done

# The update release beside it, verifiable with the key's public half.
artifact="$work/out/vorpex-$(dpkg-deb -f "$deb" Version)-linux-x86_64"
minisign -V -q -p "$work/release.pub" -m "$artifact" -x "$artifact.minisig" || fail "the release's signature does not verify"
python3 - "$work/out/latest.json" "$artifact.minisig" <<'PY' || fail "latest.json does not describe the release"
import base64, json, sys
manifest = json.load(open(sys.argv[1]))
entry = manifest["platforms"]["linux-x86_64"]
assert base64.b64decode(entry["signature"]) == open(sys.argv[2], "rb").read()
assert entry["url"].startswith("https://updates.example/vorpex/vorpex-")
PY

# Installed as a user would, and started from there.
apt_get install "$deb"
[ "$(readlink -f /usr/bin/vorpex)" = /usr/lib/vorpex/vorpex ] || fail "/usr/bin/vorpex does not lead to the program"
mkdir -p "$work/config" && chmod 700 "$work/config"
VORPEX_DATA_DIR="$work/data" XDG_CONFIG_HOME="$work/config" /usr/bin/vorpex --serve --port 0 >"$work/serve.out" 2>"$work/serve.err" &
server=$!
for _ in $(seq 100); do grep -q '^http://' "$work/serve.out" 2>/dev/null && break; sleep 0.2; done
url=$(head -n1 "$work/serve.out")
[[ "$url" =~ ^(http://127\.0\.0\.1:[0-9]+)/#token=(.+)$ ]] || fail "no page address: $(cat "$work/serve.err")"
info=$(curl -sf -X POST -H "Authorization: Bearer ${BASH_REMATCH[2]}" -H 'Content-Type: application/json' -d '{}' \
  "${BASH_REMATCH[1]}/ipc/app_info")
grep -q '"name":"vorpex"' <<<"$info" || fail "app_info answered $info"
kill "$server"; wait "$server" 2>/dev/null || true; server=""

apt_get remove vorpex
[ ! -e /usr/lib/vorpex ] && [ ! -e /usr/bin/vorpex ] || fail "removing left files behind"
echo "package test: passed"
