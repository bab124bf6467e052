#!/usr/bin/env bash
# scripts/install.sh into a temporary application folder, with the links in a temporary home's data
# folder, then --remove: everything installing made goes (the links, the folders made for them, the
# desktop's list of applications by type, its own record of those folders), and everything the user
# had stays, also in the folders the links were put in (an empty one too).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
: "${QV_BUILD_DIR:?QV_BUILD_DIR names the build folder whose program is installed}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Everything under a folder, one path a line, kinds marked (links as link -> target).
listing() {
  (cd "$1" && find . -mindepth 1 \( -type l -printf '%p -> %l\n' \) -o \( -type d -printf '%p/\n' \) -o -printf '%p\n' | sort)
}

install_then_remove() {
  local name=$1
  local data=$work/$name/home/.local/share prefix=$work/$name/quorvane
  export HOME=$work/$name/home XDG_DATA_HOME=$data
  unset XDG_STATE_HOME
  mkdir -p "$data"
  local before
  before=$(listing "$HOME")
  "$top/scripts/install.sh" --prefix "$prefix" >"$work/$name.log" 2>&1 || { cat "$work/$name.log" >&2; fail "$name: install failed"; return; }
  [[ -L $data/applications/com.quorvane.quorvane.desktop ]] || fail "$name: no desktop entry linked"
  [[ -n $(find "$data/icons/hicolor" -type l -name 'com.quorvane.quorvane.*' -print -quit) ]] || fail "$name: no icon linked"
  "$top/scripts/install.sh" --remove --prefix "$prefix" >>"$work/$name.log" 2>&1 || { cat "$work/$name.log" >&2; fail "$name: remove failed"; return; }
  [[ ! -e $prefix ]] || fail "$name: the application folder stayed"
  local after
  after=$(listing "$HOME")
  if [[ $after != "$before" ]]; then
    fail "$name: the home folder differs after removing"
    diff <(echo "$before") <(echo "$after") >&2 || true
  fi
}

# A data folder with nothing of the desktop's yet: it is left as empty as it was.
install_then_remove fresh

# A data folder where the user already has entries, icons and the desktop's list: all of it stays,
# and the list is brought up to date (it lists the user's entry only, as before).
user=$work/user/home/.local/share
mkdir -p "$user/applications" "$user/icons/hicolor/48x48/apps" "$user/icons/hicolor/64x64/apps" "$user/notes"
printf '[Desktop Entry]\nType=Application\nName=Editor\nExec=true\nMimeType=text/x-editor-test;\n' >"$user/applications/editor.desktop"
printf 'x' >"$user/icons/hicolor/48x48/apps/editor.png"
printf 'kept' >"$user/notes/todo.txt"
update-desktop-database -q "$user/applications"
install_then_remove user
grep -q 'text/x-editor-test=editor.desktop' "$user/applications/mimeinfo.cache" || fail "user: the list of applications by type lost the user's entry"
grep -q quorvane "$user/applications/mimeinfo.cache" && fail "user: the list of applications by type still names Quorvane"

if [[ $failures -gt 0 ]]; then exit 1; fi
echo "install and remove leave the home folder as they found it"
