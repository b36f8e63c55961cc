#!/usr/bin/env bash
# Only platform/qt knows Qt Widgets and Qt GUI: the check passes on the real sources and
# on a D-Bus client's QtCore and QtDBus, and fails, naming the file, on each way a Qt GUI
# or Widgets header gets in elsewhere.
set -u
check=$1 compiler=$2 sources=$3
shift 3
passed=0 failed=0
ok() { passed=$((passed + 1)); }
bad() { echo "FAIL: $1"; failed=$((failed + 1)); }

"$check" "$compiler" "$sources" "$@" && ok || bad "the real sources pull in Qt GUI or Widgets"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/platform/portal" "$scratch/platform/x11" "$scratch/app"
printf '#pragma once\n#include <QWidget>\n' >"$scratch/platform/x11/innocent.h"
# file | what it includes | whether the check must pass | why
while IFS='|' read -r file includes expected why; do
  printf '%b\nint f() { return 0; }\n' "$includes" >"$scratch/$file"
  echo "$scratch/$file" >"$scratch/list.txt"
  if out=$("$check" "$compiler" "$scratch/list.txt" -I"$scratch" "$@" 2>&1); then
    [ "$expected" = pass ] && ok || bad "$why went unnoticed ($file)"
  elif [ "$expected" = pass ]; then
    bad "$why was refused: $out"
  elif ! grep -qF "$file" <<<"$out"; then
    bad "$why: the message does not name $file: $out"
  else
    ok
  fi
done <<'CASES'
platform/portal/dbus_client.cpp|#include <QDBusConnection>\n#include <QTimer>|pass|a D-Bus client on QtCore and QtDBus
platform/portal/icon_client.cpp|#include <QIcon>|fail|a D-Bus client reaching Qt GUI
platform/x11/widget_user.cpp|#include "platform/x11/innocent.h"|fail|Qt Widgets through another header
app/start.cpp|#include <QtWidgets/QApplication>|fail|start-up reaching Qt Widgets by its module path
CASES
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
