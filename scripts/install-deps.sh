#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Velmar need.
# Idempotent and non-interactive; run as root (or through sudo).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-dev clang-format-14 clang-tidy-14
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libcapi20-dev libpcap-dev
  xvfb xauth imagemagick fonts-dejavu-core fonts-noto-mono
  unrtf
  iproute2 util-linux
  tshark
  qt6-translations-l10n qt6-qpa-plugins
  man-db groff-base librsvg2-bin desktop-file-utils appstream shared-mime-info file
  dpkg-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# tshark's wireshark-common asks whether users other than root may capture:
# answered here (no), so that nothing waits for a prompt.
echo "wireshark-common wireshark-common/install-setuid boolean false" | $SUDO debconf-set-selections
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -qq
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
