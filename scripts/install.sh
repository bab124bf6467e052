#!/usr/bin/env bash
# Installs Quorvane as a desktop application: builds it, lays out its application folder with
# `cmake --install` (default /opt/quorvane: bin/quorvane, the desktop entry and the icons), and links
# the entry and the icons where the desktop looks for them, so that Quorvane shows in the
# application list with its icon.
#   scripts/install.sh [--prefix DIR] [--system]     install (again: an update in place)
#   scripts/install.sh --remove [--prefix DIR]        remove the folder and the links made here
#   --no-build                                        install the program already built (QV_BUILD_DIR)
# The links go to the installing user's folders (~/.local/share), or with --system to /usr/local/share
# for every user. The folder belongs to the installing user, so that the app can update itself in it;
# sudo is asked for only when its parent folder is not the user's to write.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${QV_BUILD_DIR:-$top/build}
identifier=com.quorvane.quorvane
prefix=/opt/quorvane
system=0
remove=0
build=1
while [[ $# -gt 0 ]]; do
  case $1 in
    --prefix) prefix=${2:?--prefix needs a folder}; shift ;;
    --prefix=*) prefix=${1#--prefix=} ;;
    --system) system=1 ;;
    --remove) remove=1 ;;
    --no-build) build=0 ;;
    -h | --help) sed -n '2,12p' "$0"; exit 0 ;;
    *) echo "install.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
[[ $prefix == /* ]] || prefix=$(pwd)/$prefix
prefix=${prefix%/}
# An update replaces the folder as a whole, and removing deletes it: it must be Quorvane's own.
if [[ ! ${prefix##*/} =~ [Qq][Uu][Oo][Rr][Vv][Aa][Nn][Ee] ]]; then
  echo "install.sh: the folder's name must name Quorvane (e.g. /opt/quorvane): $prefix" >&2
  exit 2
fi

as_root() { if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi; }

# The folders that installing made for the links, one a line, so that removing takes away those and no
# other (a folder the user had before stays, empty or not).
made_folders=${XDG_STATE_HOME:-$HOME/.local/state}/$identifier/installed-folders

# The places whose links this script makes or removes: the installing user's, and every user's.
user_data=${XDG_DATA_HOME:-$HOME/.local/share}
link_roots=("$user_data")
[[ $system == 1 || $remove == 1 ]] && link_roots+=(/usr/local/share)

refresh_caches() {
  local root=$1 run=()
  [[ -w $root ]] || run=(as_root)
  # A folder without entries gets no list (update-desktop-database would make an empty one).
  if command -v update-desktop-database >/dev/null && [[ -n $(find "$root/applications" -name '*.desktop' -print -quit 2>/dev/null) ]]; then
    "${run[@]}" update-desktop-database -q "$root/applications" || true
  fi
  if command -v gtk-update-icon-cache >/dev/null && [[ -f $root/icons/hicolor/index.theme ]]; then
    "${run[@]}" gtk-update-icon-cache -q -t "$root/icons/hicolor" || true
  fi
}

# Removes the links under `root` that lead into the installed folder, and the desktop's list of
# applications by type (mimeinfo.cache) once no entry is left for it to list (else it is brought up to
# date).
unlink_from() {
  local root=$1 link run=()
  [[ -d $root ]] || return 0
  [[ -w $root ]] || run=(as_root)
  local removed=0
  while IFS= read -r -d '' link; do
    if [[ $(readlink "$link") == "$prefix"/* ]]; then
      "${run[@]}" rm -f "$link"
      removed=1
    fi
  done < <(find "$root/applications" "$root/icons/hicolor" -type l -name "$identifier.*" -print0 2>/dev/null)
  [[ $removed == 1 ]] || return 0
  if [[ -f $root/applications/mimeinfo.cache && -z $(find "$root/applications" -name '*.desktop' -print -quit) ]]; then
    "${run[@]}" rm -f "$root/applications/mimeinfo.cache"
  fi
  refresh_caches "$root"
}

# Removes the folders installing made (deepest first), each only once it is empty: a folder the user
# had before stays, and so does one the user has put something into since.
remove_made_folders() {
  [[ -f $made_folders ]] || return 0
  local folders folder
  mapfile -t folders < <(sort -r "$made_folders")
  rm -f "$made_folders"
  for folder in "${folders[@]}"; do
    [[ -d $folder ]] || continue
    if [[ -w ${folder%/*} ]]; then rmdir "$folder" 2>/dev/null || true; else as_root rmdir "$folder" 2>/dev/null || true; fi
  done
}

if [[ $remove == 1 ]]; then
  for root in "${link_roots[@]}"; do unlink_from "$root"; done
  remove_made_folders
  if [[ -d $prefix ]]; then
    if [[ ! -x $prefix/bin/quorvane || ! -f $prefix/share/applications/$identifier.desktop ]]; then
      echo "install.sh: $prefix does not hold an installed Quorvane; left as it is" >&2
      exit 1
    fi
    if [[ -w ${prefix%/*} ]]; then rm -rf "$prefix"; else as_root rm -rf "$prefix"; fi
  fi
  echo "Quorvane removed from $prefix. Your takes and settings stay in ${user_data}/$identifier."
  exit 0
fi

if [[ $build == 1 ]]; then QV_BUILD_TARGETS=quorvane "$top/scripts/build.sh"; fi

if [[ ! -d $prefix ]] && ! mkdir -p "$prefix" 2>/dev/null; then
  as_root mkdir -p "$prefix"
  as_root chown "$(id -u):$(id -g)" "$prefix"
fi
# A folder left to another user (an earlier install as root) is installed into as that user did.
if [[ -w $prefix ]]; then
  cmake --install "$build_dir" --prefix "$prefix" >/dev/null
else
  as_root cmake --install "$build_dir" --prefix "$prefix" >/dev/null
fi

# Notes the folders on the way to `folder` that do not exist yet (mkdir -p is about to make them).
note_made_folders() {
  local folder=$1
  if [[ ! -f $made_folders ]]; then
    local record=${made_folders%/*} chain=()
    while [[ ! -e $record && $record == /?* ]]; do chain+=("$record"); record=${record%/*}; done
    mkdir -p "${made_folders%/*}"
    # The record's own folders are made here too.
    [[ ${#chain[@]} -eq 0 ]] || printf '%s\n' "${chain[@]}" >"$made_folders"
    touch "$made_folders"
  fi
  while [[ ! -e $folder && $folder == /?* ]]; do
    grep -qxF "$folder" "$made_folders" || printf '%s\n' "$folder" >>"$made_folders"
    folder=${folder%/*}
  done
}

# The desktop finds entries in <data dir>/applications and icons in <data dir>/icons/hicolor; links
# (not copies) follow the folder through updates.
link_into() {
  local root=$1 file run=()
  [[ $system == 1 && $root != "$user_data" ]] && run=(as_root)
  while IFS= read -r -d '' file; do
    local relative=${file#"$prefix/share/"}
    note_made_folders "$root/${relative%/*}"
    "${run[@]}" mkdir -p "$root/${relative%/*}"
    "${run[@]}" ln -sfn "$file" "$root/$relative"
  done < <(find "$prefix/share/applications" "$prefix/share/icons" -name "$identifier.*" -print0)
  refresh_caches "$root"
}
if [[ $system == 1 ]]; then link_into /usr/local/share; else link_into "$user_data"; fi

echo "Quorvane is installed in $prefix: start it from the desktop's application list, or with $prefix/bin/quorvane."
