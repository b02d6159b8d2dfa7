#!/usr/bin/env bash
# Installs what the build and the server need and is not there yet:
# Debian packages, then the pinned browser assets copied to static/vendor/.
set -euo pipefail
cd "$(dirname "$0")/.."

# chromium runs the browser tests (tests/browser) headless; prometheus brings
# promtool, which checks the /metrics output in the tests.
packages=(build-essential cmake ninja-build libboost-dev nlohmann-json3-dev
          libsqlite3-dev libssl-dev googletest libgtest-dev ca-certificates ccache
          chromium prometheus)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js may come from another source that bundles npm; only the command matters.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages and not root; run as root or install: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Browser assets and the browser-test tools (puppeteer-core, axe-core),
# pinned by package-lock.json.
stamp=node_modules/.quorvin-installed
if [ ! -f "$stamp" ] || [ package-lock.json -nt "$stamp" ]; then
  echo "setup: installing browser assets"
  npm ci --no-audit --no-fund --loglevel=error
  touch "$stamp"
fi
vendor=static/vendor
if [ ! -f "$vendor/.stamp" ] || [ "$stamp" -nt "$vendor/.stamp" ]; then
  rm -rf "$vendor"
  mkdir -p "$vendor/leaflet/images"
  cp node_modules/@tailwindcss/browser/dist/index.global.js "$vendor/tailwindcss-browser.js"
  cp node_modules/chart.js/dist/chart.umd.js "$vendor/chart.umd.js"
  cp node_modules/hls.js/dist/hls.min.js "$vendor/hls.min.js"
  cp node_modules/leaflet/dist/leaflet.js node_modules/leaflet/dist/leaflet.css "$vendor/leaflet/"
  cp node_modules/leaflet/dist/images/*.png "$vendor/leaflet/images/"
  touch "$vendor/.stamp"
fi
