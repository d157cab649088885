#!/usr/bin/env bash
# Installs the Debian packages the project builds and tests with, when they are missing.
# Idempotent; run as root. Only Debian's own package archive is used.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libicu-dev libsqlite3-dev
  clang libclang-rt-14-dev
  python3
  # The selector's windows: Widgets, PrintSupport, the xcb and offscreen platforms, SVG pictures.
  qt6-base-dev qt6-svg-dev qt6-qpa-plugins
  # The printouts' fonts, and the PDF readers their tests read the exported files with.
  fonts-liberation poppler-utils
  # The selector's screenshots: a virtual X server.
  xvfb
  xauth
  libzip-dev
  # Spreadsheet exports: written with libxlsxwriter, read back in the tests with openpyxl.
  libxlsxwriter-dev
  python3-openpyxl
  # Faster rebuilds and links when present.
  ccache
  lld
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
