#!/usr/bin/env bash
# Renders the skin's pages with skinview into docs/screenshots/.
# Usage: tools/skin_art/render_screenshots.sh <build folder>   (after building skinview and skin_archive)
set -euo pipefail
build=${1:?usage: render_screenshots.sh <build folder>}
root=$(cd "$(dirname "$0")/../.." && pwd)
skinview=$build/tools/skinview/skinview
skin=$build/skin/skin.zip
out=$root/docs/screenshots
mkdir -p "$out"
view() { "$skinview" --skin "$skin" "$@"; }
page() { view --layout InstallMainWnd.xml --set install_file_path_edit=/opt/Orvane "$@"; }
progress="{f 4}{c #000000}Installing, please wait...{/c} {/f}{f 0}{c #1E7BF2}42%{/c}{/f}{f 4}{c #000000} completed.{/c}{/f}"

page --language english --size 650x360 --out "$out/main_english.png"
page --language english --size 650x360 --scale 2 --out "$out/main_english_2x.png"
page --language arabic --size 650x360 --combo language_combox=8 --out "$out/main_arabic.png"
page --language japanese --combo language_combox=1 --out "$out/settings_japanese.png"
page --language arabic --combo language_combox=8 --out "$out/settings_arabic.png"
page --language english --select set_layout=0 --copy-text license_text=license_english \
  --out "$out/licence_english.png"
page --language english --size 650x360 --select main_tablayout=1 \
  --progress install_progress=42 --set "install_label=$progress" --out "$out/installing_english.png"
page --language german --size 650x360 --select page_layout=1 \
  --show text_fail_retry --show text_fail_advice --show img_warning --set "start_app=Erneut versuchen" \
  --out "$out/failed_german.png"
view --layout MessageBox.xml --language english --set "msg_describe={f 1}Are you sure to cancel installation?{/c}{/f}" \
  --set btn_yes=Yes --set btn_no=No --out "$out/messagebox_english.png"
view --layout transWnd.xml --set "version=Lumarest Studio" --out "$out/splash.png"
