#!/usr/bin/env bash
# check-layers.sh SRC_DIR
# Every file may include its own layer and the layers below it, never one above and
# never a sibling it does not build on. A layer is a file's folder under SRC_DIR.
set -u
src=${1:?usage: check-layers.sh SRC_DIR}

# What each layer may include besides itself.
declare -A allowed=(
  [platform]=""
  [core]="platform"
  [platform/linux]="platform core"
  [platform/fake]="platform core"
  [models]="platform core"
  [server]="platform core models"
  [dictation]="platform core models server"
  [hotkey]="platform core models server dictation"
  [system]="platform core"
  [update]="platform core"
  [ui/menu]="platform core models server dictation hotkey system update"
  [ui/settings]="platform core models server dictation hotkey system update"
  [app]="platform core models server dictation hotkey system update ui/menu ui/settings platform/linux"
)

layer_of() {
  case "$1" in
    platform/linux/*) echo platform/linux ;;
    platform/fake/*) echo platform/fake ;;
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
