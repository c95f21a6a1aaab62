#!/usr/bin/env bash
# The installed desktop entry, AppStream metadata and icons, as a software centre and a
# menu read them: both files validate, the metadata names the entry, the icon and this
# release, the entry opens MIDI files, and the icon is there in every hicolor size.
#   desktop_metadata.sh BUILD_DIR
set -euo pipefail
build="$1"
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
DESTDIR="$tmp/root" cmake --install "$build" --prefix /usr >"$tmp/install.log"
usr="$tmp/root/usr"

shopt -s nullglob
metainfo=("$usr"/share/metainfo/*.metainfo.xml)
[ "${#metainfo[@]}" = 1 ] || { echo "FAIL: expected one metainfo file, found ${#metainfo[@]}" >&2; exit 1; }
metainfo="${metainfo[0]}"
id="$(basename "$metainfo" .metainfo.xml)"
desktop="$usr/share/applications/$id.desktop"
[ -f "$desktop" ] || { echo "FAIL: no desktop entry named after the component: $desktop" >&2; exit 1; }

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $(basename "$desktop")"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate rejects $(basename "$metainfo")"
# The tree as installed: the metadata with its desktop entry and icon.
appstreamcli validate-tree --no-net "$usr" || fail "appstreamcli validate-tree rejects the installed tree"

key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(key Exec)" = "korvanto %F" ] || fail "Exec is '$(key Exec)'"
for type in audio/midi audio/x-midi; do
  [[ ";$(key MimeType)" == *";$type;"* ]] || fail "MimeType '$(key MimeType)' lacks $type"
done

version="$("$build/korvanto-batch" --version | head -1 | sed 's/.* //')"
python3 - "$metainfo" "$id" "$(key Icon)" "$version" <<'PY' || failed=1
import sys
import xml.etree.ElementTree as ET
path, cid, icon, version = sys.argv[1:]
root = ET.parse(path).getroot()
problems = []
def text(tag):
    node = root.find(tag)
    return node.text.strip() if node is not None and node.text else ""
if text("id") != cid:
    problems.append(f"id {text('id')!r} is not the file's name {cid!r}")
launchables = [l.text for l in root.findall("launchable") if l.get("type") == "desktop-id"]
if launchables != [cid + ".desktop"]:
    problems.append(f"launchable {launchables} is not {cid}.desktop")
if text("icon") != icon:
    problems.append(f"icon {text('icon')!r} is not the desktop entry's {icon!r}")
if text("project_license") != "GPL-3.0-or-later":
    problems.append(f"project_license is {text('project_license')!r}")
releases = [r.get("version") for r in root.iter("release")]
if not releases or releases[0] != version:
    problems.append(f"newest release {releases[:1]} is not the program's {version}")
if root.find("content_rating") is None or root.find("content_rating").get("type") != "oars-1.1":
    problems.append("no OARS content rating")
shots = [i.text for i in root.iter("image")]
if not shots or not all(s.startswith("https://") for s in shots):
    problems.append(f"screenshots {shots}")
if not text("summary") or root.find("description") is None:
    problems.append("no summary or description")
for p in problems:
    print("FAIL: metainfo:", p, file=sys.stderr)
sys.exit(1 if problems else 0)
PY

# Icons: a PNG of the right size in each hicolor folder, and the scalable drawing.
icon="$(key Icon)"
python3 - "$usr/share/icons/hicolor" "$icon" <<'PY' || failed=1
import struct, sys, os
import xml.etree.ElementTree as ET
base, name = sys.argv[1:]
bad = []
for size in (16, 32, 48, 64, 128, 256):
    path = os.path.join(base, f"{size}x{size}", "apps", name + ".png")
    try:
        with open(path, "rb") as f:
            head = f.read(24)
    except OSError as e:
        bad.append(f"{path}: {e.strerror}")
        continue
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        bad.append(f"{path}: not a PNG")
        continue
    w, h = struct.unpack(">II", head[16:24])
    if (w, h) != (size, size):
        bad.append(f"{path}: {w}x{h}")
svg = os.path.join(base, "scalable", "apps", name + ".svg")
try:
    root = ET.parse(svg).getroot()
    box = root.get("viewBox", "").split()
    if not root.tag.endswith("svg") or len(box) != 4 or box[2] != box[3]:
        bad.append(f"{svg}: not a square SVG drawing")
except (OSError, ET.ParseError) as e:
    bad.append(f"{svg}: {e}")
for b in bad:
    print("FAIL: icon", b, file=sys.stderr)
sys.exit(1 if bad else 0)
PY

[ "$failed" = 0 ] && echo "desktop entry $id.desktop, its metadata and icons validate"
exit "$failed"
