#!/usr/bin/env bash
# Builds the Debian package: a Release tree for the prefix /usr, then
# `cpack -G DEB` in it. Prints the package's path on the last line.
#
#   bash scripts/package.sh            build the package
#   bash scripts/package.sh --install  and install it with apt-get, check the
#                                      installed programs and files, and remove
#                                      it again (unless it was installed before)
set -euo pipefail
cd "$(dirname "$0")/.."

install=0
case "${1:-}" in
  "") ;;
  --install) install=1 ;;
  *)
    echo "usage: bash scripts/package.sh [--install]" >&2
    exit 2
    ;;
esac

bash scripts/install-deps.sh

build=${VELMAR_PACKAGE_DIR:-build/package}
jobs=${VELMAR_JOBS:-$(nproc)}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DVELMAR_BUILD_TESTS=OFF
cmake --build "$build" -j"$jobs"
rm -f "$build"/velmar_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/velmar_*.deb)
dpkg-deb --field "$deb" Package Version Depends

if ((install)); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  was_installed=0
  dpkg-query -W -f='${Status}' velmar 2>/dev/null | grep -q 'install ok installed' && was_installed=1
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb"
  remove() {
    ((was_installed)) || $SUDO env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq velmar
  }
  trap remove EXIT

  # The installed programs, from the search path, on the installed capture.
  [[ $(command -v velmar-trace) == /usr/bin/velmar-trace ]]
  velmar-trace --version
  velmar --version
  lines=$(velmar-trace --replay /usr/share/velmar/euro-isdn-session.pcap --trace all | wc -l)
  echo "velmar-trace --replay of the installed capture: $lines lines"
  ((lines > 100))
  # Live, without a CAPI configured: the library loads and reports that no
  # CAPI is there (exit 3), rather than failing to load.
  live_status=0
  mkdir -p "$build/empty-home"
  env HOME="$build/empty-home" timeout 20 velmar-trace 2>"$build/installed-live.err" || live_status=$?
  cat "$build/installed-live.err"
  if [[ $live_status != 3 ]] || grep -q 'libcapi20.so' "$build/installed-live.err"; then
    echo "package: the installed velmar-trace ended with $live_status live without CAPI, not 3" >&2
    exit 1
  fi
  # The window opens from the package alone (its German Qt texts, its platform plugins).
  QT_QPA_PLATFORM=offscreen timeout 60 velmar --replay /usr/share/velmar/euro-isdn-session.pcap --speed 0 \
    --trace all --quit-at-end --save-at-exit "$build/installed-window.log"
  [[ -s $build/installed-window.log ]]
  # The extcap program where Debian's Wireshark looks for them.
  extcap=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/wireshark/extcap/velmar-extcap
  "$extcap" --extcap-interfaces | grep -q '^interface {value=velmar'
  for page in velmar velmar-trace velmar-capi-server velmar-extcap; do man -w "$page"; done
  desktop-file-validate /usr/share/applications/velmar.desktop
  appstreamcli validate --no-net /usr/share/metainfo/*velmar*.metainfo.xml
  [[ -f /usr/share/icons/hicolor/scalable/apps/velmar.svg && -f /usr/share/icons/hicolor/48x48/apps/velmar.png ]]
  [[ -f /usr/share/qt6/translations/qtbase_de.qm ]]
  echo "package: installed and checked"
fi
echo "$deb"
