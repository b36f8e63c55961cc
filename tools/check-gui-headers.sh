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
# shellcheck source=tools/header-check.sh
. "$(dirname "$0")/header-check.sh"
check_included_headers "$list" "$PWD" '/Qt(Gui|Widgets)/' \
  "source outside platform/qt includes Qt GUI or Widgets headers" "$compiler" "$@"
