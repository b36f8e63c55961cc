#!/usr/bin/env bash
# check-layers.sh SRC_DIR
# Every file may include its own layer and the layers below it, never one above and
# never a sibling it does not build on. A layer is a file's folder under SRC_DIR.
set -u
src=${1:?usage: check-layers.sh SRC_DIR}

# The platform implementations, a folder for each desktop or service.
implementations="platform/xkb platform/desktop platform/x11 platform/wayland platform/portal platform/kde"
implementations+=" platform/qt platform/pulse platform/net platform/posix platform/app_bundle"

# What each layer may include besides itself.
declare -A allowed=(
  [platform]=""
  [core]="platform"
  [platform/fake]="platform core"
  # The key code table and what the desktops share are neutral ground: they include no
  # desktop's folder.
  [platform/xkb]="platform core"
  [platform/desktop]="platform core"
  [platform/x11]="platform core platform/xkb platform/desktop platform/posix"
  [platform/wayland]="platform core platform/xkb platform/desktop platform/posix platform/portal"
  [platform/portal]="platform core platform/xkb platform/desktop"
  [platform/kde]="platform core platform/xkb"
  [platform/qt]="platform core"
  [platform/pulse]="platform core"
  [platform/net]="platform core"
  [platform/posix]="platform core"
  [platform/app_bundle]="platform core platform/posix"
  [models]="platform core"
  [server]="platform core models"
  [dictation]="platform core models server"
  [hotkey]="platform core models server dictation"
  [system]="platform core"
  [update]="platform core"
  [ui/menu]="platform core models server dictation hotkey system update"
  [ui/settings]="platform core models server dictation hotkey system update"
  [app]="platform core models server dictation hotkey system update ui/menu ui/settings $implementations"
)

layer_of() {
  case "$1" in
    platform/*/*) local rest=${1#platform/}; echo "platform/${rest%%/*}" ;;
    platform/*) echo platform ;;
    ui/menu/*) echo ui/menu ;;
    ui/settings/*) echo ui/settings ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

status=0
while IFS= read -r file; do
  relative=${file#"$src"/}
  own=$(layer_of "$relative")
  if [ -z "$own" ] || [ -z "${allowed[$own]+set}" ]; then
    echo "layer check: $relative is in no known layer" >&2
    status=1
    continue
  fi
  while IFS= read -r included; do
    [ -n "$included" ] || continue
    target=$(layer_of "$included")
    [ "$target" = "$own" ] && continue
    case " ${allowed[$own]} " in *" $target "*) continue ;; esac
    echo "layer check: $relative ($own) includes \"$included\" (${target:-unknown}), which is not below it" >&2
    status=1
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
exit $status
