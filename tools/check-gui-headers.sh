#!/usr/bin/env bash
# check-gui-headers.sh COMPILER SOURCE_LIST FLAG...
# Qt Widgets and Qt GUI belong to platform/qt alone. Lists every header each of the other
# sources includes, directly or not, with every Qt module on the include path (FLAG...),
# and fails on any header of Qt Widgets or Qt GUI, whatever spelling reached it (<QIcon>,
# <QtGui/QIcon>, another header that includes one), or on a source that does not
# preprocess. QtCore and QtDBus, which the D-Bus clients use, pass.
set -u
compiler=$1 list=$2
shift 2
status=0
while IFS= read -r source; do
  [ -n "$source" ] || continue
  case "$source" in *.h) continue ;; esac
  if ! deps=$("$compiler" -std=c++20 -fPIC -M "$@" "$source" 2>&1); then
    echo "source does not preprocess: $source" >&2
    echo "$deps" | head -5 >&2
    status=1
    continue
  fi
  bad=$(printf '%s\n' "$deps" | tr ' \\' '\n\n' | grep -E '/Qt(Gui|Widgets)/' | sort -u)
  if [ -n "$bad" ]; then
    echo "source outside platform/qt includes Qt GUI or Widgets headers: $source" >&2
    printf '  %s\n' $bad >&2
    status=1
  fi
done <"$list"
exit $status
