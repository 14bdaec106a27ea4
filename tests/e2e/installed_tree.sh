#!/usr/bin/env bash
# What `cmake --install` puts into the prefix (here into a DESTDIR): the
# programs, which run from there; the manual pages, which man finds; the
# bundled capture, which the installed velmar-trace replays to the same lines
# as the built one; the desktop entry and the AppStream metainfo, which their
# validators pass; the icon in every size; the pcapng type, which the MIME
# database takes.
source "$(dirname "$0")/lib/common.bash"
e2e_init "$0" "$@"

for tool in desktop-file-validate appstreamcli update-mime-database file man; do
  command -v "$tool" >/dev/null || e2e_fail "$tool is not installed: scripts/install-deps.sh installs it"
done

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$VELMAR_BINARY_DIR/CMakeCache.txt")
[[ -n $prefix ]] || e2e_fail "no CMAKE_INSTALL_PREFIX in the build's cache"
root="$E2E_WORK/root"
DESTDIR="$root" cmake --install "$VELMAR_BINARY_DIR" >"$E2E_WORK/install.log" 2>&1 ||
  e2e_fail "cmake --install failed: $(tail -n 5 "$E2E_WORK/install.log")"
tree="$root$prefix"
gui=0
[[ -n $(e2e_bin velmar) ]] && gui=1

# The files, relative to the prefix.
expected=(
  bin/velmar-trace bin/velmar-capi-server
  share/man/man1/velmar-trace.1.gz share/man/man1/velmar-capi-server.1.gz
  share/velmar/euro-isdn-session.pcap
)
if ((gui)); then
  expected+=(
    bin/velmar share/man/man1/velmar.1.gz
    share/applications/velmar.desktop
    share/icons/hicolor/scalable/apps/velmar.svg
    share/mime/packages/velmar.xml
    share/velmar/screenshot.png
  )
fi
for f in "${expected[@]}"; do
  [[ -f $tree/$f ]] || e2e_fail "not installed: $f"
done

# Every installed program answers --version from the tree, with the version
# of the build.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$VELMAR_BINARY_DIR/CMakeCache.txt")
for program in "$tree"/bin/*; do
  name=$(basename "$program")
  [[ -x $program ]] || e2e_fail "bin/$name is not executable"
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$program" --version) || e2e_fail "bin/$name --version failed"
  [[ $out == "$name $version"* ]] || e2e_fail "bin/$name --version printed '$out'"
done

# Every installed program has its manual page, and man finds it there.
for program in "$tree"/bin/*; do
  name=$(basename "$program")
  [[ -f $tree/share/man/man1/$name.1.gz ]] || e2e_fail "bin/$name has no manual page"
  found=$(MANPATH="$tree/share/man" man -w "$name") || e2e_fail "man -w $name finds no page in the tree"
  [[ $found == "$tree/share/man/man1/$name.1"* ]] || e2e_fail "man -w $name found $found"
done

# velmar-extcap in Wireshark's extcap folder (relative to the prefix unless
# configured absolute), with its page.
if [[ -n $(e2e_bin velmar-extcap) ]]; then
  extcap_dir=$(sed -n 's/^VELMAR_EXTCAP_DIR:[A-Z]*=//p' "$VELMAR_BINARY_DIR/CMakeCache.txt")
  [[ $extcap_dir == /* ]] || extcap_dir="$prefix/$extcap_dir"
  extcap="$root$extcap_dir/velmar-extcap"
  [[ -x $extcap ]] || e2e_fail "velmar-extcap is not installed in $extcap_dir"
  out=$(timeout 20 "$extcap" --version) || e2e_fail "the installed velmar-extcap --version failed"
  [[ $out == "velmar-extcap $version"* ]] || e2e_fail "velmar-extcap --version printed '$out'"
  [[ -f $tree/share/man/man1/velmar-extcap.1.gz ]] || e2e_fail "velmar-extcap has no manual page"
  zcat "$tree/share/man/man1/velmar-extcap.1.gz" | grep -qF "$extcap_dir/velmar" ||
    e2e_fail "velmar-extcap.1 does not name $extcap_dir"
fi

# The installed capture, as the manual page names it, replayed by the
# installed velmar-trace: the lines of the built one.
sample=$(zcat "$tree/share/man/man1/velmar-trace.1.gz" | grep -Eo "$prefix/[^ ]*euro-isdn-session\.pcap" | head -n 1)
[[ -n $sample ]] || e2e_fail "velmar-trace.1 names no installed capture under $prefix"
[[ -f $root$sample ]] || e2e_fail "velmar-trace.1 names $sample, which is not installed"
timeout 60 "$tree/bin/velmar-trace" --replay "$root$sample" >"$E2E_WORK/installed.txt" 2>"$E2E_WORK/installed.err" ||
  e2e_fail "the installed velmar-trace failed on the installed capture: $(cat "$E2E_WORK/installed.err")"
e2e_replay "$VELMAR_SOURCE_DIR/samples/euro-isdn-session.pcap" "$E2E_WORK/built.txt"
cmp -s "$E2E_WORK/built.txt" "$E2E_WORK/installed.txt" || e2e_fail "the installed velmar-trace printed other lines"

((gui)) || {
  e2e_log "no window built: the desktop files are not installed"
  exit 0
}

# The desktop entry: valid, opens a file, offers both capture types.
desktop="$tree/share/applications/velmar.desktop"
desktop-file-validate "$desktop" >"$E2E_WORK/desktop.err" 2>&1 || e2e_fail "desktop-file-validate: $(cat "$E2E_WORK/desktop.err")"
[[ ! -s $E2E_WORK/desktop.err ]] || e2e_fail "desktop-file-validate: $(cat "$E2E_WORK/desktop.err")"
for line in 'Exec=velmar %f' 'Icon=velmar' 'Categories=Network;Monitor;' \
  'MimeType=application/vnd.tcpdump.pcap;application/x-pcapng;'; do
  grep -qxF "$line" "$desktop" || e2e_fail "velmar.desktop lacks '$line'"
done
for key in Name Comment; do
  grep -q "^$key=." "$desktop" || e2e_fail "velmar.desktop has no $key"
  grep -q "^$key\[de\]=." "$desktop" || e2e_fail "velmar.desktop has no German $key"
done

# A capture opened from the file manager: the entry's command with the file
# for %f (a name with a space), run from the tree; the window replays it.
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
opened="$E2E_WORK/opened capture.pcap"
cp "$root$sample" "$opened"
read -r -a command <<<"$exec_line"
[[ ${command[0]} == velmar && ${command[*]} == *%f* ]] || e2e_fail "Exec=$exec_line"
for i in "${!command[@]}"; do
  [[ ${command[$i]} != %f ]] || command[$i]=$opened
done
command[0]="$tree/bin/velmar"
QT_QPA_PLATFORM=offscreen timeout -k 5 60 "${command[@]}" --speed 0 --trace all --quit-at-end \
  --save-at-exit "$E2E_WORK/opened.log" >"$E2E_WORK/opened.out" 2>"$E2E_WORK/opened.err" ||
  e2e_fail "the entry's command on a capture failed: $(tail -n 3 "$E2E_WORK/opened.err")"
[[ $(wc -l <"$E2E_WORK/opened.log") == $(wc -l <"$E2E_WORK/built.txt") ]] ||
  e2e_fail "the window opened from the entry holds $(wc -l <"$E2E_WORK/opened.log") lines, velmar-trace prints $(wc -l <"$E2E_WORK/built.txt")"

# AppStream: valid, and its parts point at what is installed.
metainfo=$(find "$tree/share/metainfo" -name '*.metainfo.xml')
[[ $(wc -l <<<"$metainfo") == 1 && -n $metainfo ]] || e2e_fail "expected one metainfo file, found: $metainfo"
appstreamcli validate --no-net "$metainfo" >"$E2E_WORK/appstream.log" 2>&1 ||
  e2e_fail "appstreamcli validate: $(cat "$E2E_WORK/appstream.log")"
grep -q '<launchable type="desktop-id">velmar.desktop</launchable>' "$metainfo" || e2e_fail "the metainfo launches no velmar.desktop"
grep -q "<release version=\"$version\"" "$metainfo" || e2e_fail "the metainfo names no release $version"
grep -Eq '<image[^>]*>https://[^<]+</image>' "$metainfo" || e2e_fail "the metainfo has no screenshot"

# The icon: a PNG of each size it says.
pngs=$(cd "$tree/share/icons/hicolor" && ls -d */apps/velmar.png 2>/dev/null | wc -l)
((pngs >= 6)) || e2e_fail "only $pngs PNG sizes of the icon"
for png in "$tree"/share/icons/hicolor/*/apps/velmar.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  file -b "$png" | grep -q "^PNG image data, ${size/x/ x }," || e2e_fail "$size icon: $(file -b "$png")"
done

# The MIME database takes the pcapng type, with its glob and magic.
# (A copy in a folder of the data search path, or the tool says it is not.)
mkdir -p "$E2E_WORK/data"
cp -r "$tree/share/mime" "$E2E_WORK/data/mime"
XDG_DATA_HOME="$E2E_WORK/data" update-mime-database "$E2E_WORK/data/mime" >"$E2E_WORK/mime.log" 2>&1 ||
  e2e_fail "update-mime-database: $(cat "$E2E_WORK/mime.log")"
[[ ! -s $E2E_WORK/mime.log ]] || e2e_fail "update-mime-database: $(cat "$E2E_WORK/mime.log")"
[[ -f $E2E_WORK/data/mime/application/x-pcapng.xml ]] || e2e_fail "no application/x-pcapng in the MIME database"
grep -q '\*\.pcapng' "$E2E_WORK/data/mime/globs2" || e2e_fail "no *.pcapng glob"

e2e_log "installed tree in order: ${#expected[@]} files, $pngs icon sizes"
