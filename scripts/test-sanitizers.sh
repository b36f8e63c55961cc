#!/usr/bin/env bash
# Builds the tests below the desktop with AddressSanitizer and UndefinedBehaviorSanitizer
# (LeakSanitizer on), and the tests of the threads with ThreadSanitizer, each in a build
# directory of its own with only the tests' targets, then runs them. Any finding, in a test
# or in a child it starts, fails the run. Run after scripts/setup.sh.
#   test-sanitizers.sh [address] [thread]   only these runs (default: both)
# ZELVO_SANITIZE_JOBS sets how many compilers and tests run at once (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=${ZELVO_SANITIZE_JOBS:-$(nproc)}
suppressions=$root/tests/sanitizers

runs=("$@")
[ ${#runs[@]} -gt 0 ] || runs=(address thread)
for run in "${runs[@]}"; do
  case "$run" in
    address|thread) ;;
    *) echo "usage: test-sanitizers.sh [address] [thread]" >&2; exit 2 ;;
  esac
done

server=$("$root/scripts/build-whisper-server.sh")

# Every test below the desktop: the logic over the fakes, the platform pieces, and the
# X11 keyboard and clipboard against an Xvfb of each test's own, the Wayland clipboard, paste
# and keyboard in a headless sway of each test's own.
address_targets=(zelvo_logic_tests zelvo_platform_tests zelvo_qt_widget_tests zelvo_model_network_tests
  zelvo_daemon_tests zelvo_update_install_tests zelvo_key_translation_tests zelvo_platform_keys_tests
  zelvo_platform_x11_tests zelvo_portal_tests zelvo_wayland_clipboard_tests zelvo_wayland_logic_tests
  zelvo_wayland_paste_tests)
# Labelled ones only: a target not built here leaves an unlabelled placeholder test. The
# daemon's suites on the whole GNOME and KDE desktops are registered by hand (one desktop a
# suite), so they carry their label unbuilt: left out by name, as are the package's tests,
# which need the package this build does not make.
address_tests=(-L 'logic|desktop' -E '^build\.|^desktop\.DaemonOnTheDesktop\.|^packaging\.|^desktop\.DebianPackage')

# The threads, over the fake event loop and on the xcb and libcurl threads: the tap thread,
# the clipboard's selection owner, the server's termination handler, the HTTP workers.
# Qt is not built with ThreadSanitizer, so what hands work across a Qt event loop is left out.
thread_targets=(zelvo_logic_tests zelvo_daemon_tests zelvo_model_network_tests zelvo_update_install_tests
  zelvo_platform_tests zelvo_platform_keys_tests zelvo_platform_x11_tests zelvo_wayland_clipboard_tests)
thread_patterns=(
  '^logic\.'
  '^platform\.(FakeEventLoop|PosixProcesses|CurlSession|FilePreferencesTest|WorkerThread)\.'
  '^platform\.EventLoopTest\..*<EventLoopTest/Fake\.'
  '^platform\.DownloadSessionTest\.TheWorkerForm'
  '^platform\.DownloadFileTest\.'
  '^desktop\.(X11EventTap|OrdinaryHotkeyUnderLayouts|HotkeyCapture)\.'
  '^x11\.'
  '^desktop\.WaylandClipboard'
)
thread_tests=(-L 'logic|desktop' -E '^build\.' -R "$(IFS='|'; echo "${thread_patterns[*]}")")

# Reports go to files, so that one from a child whose output nobody reads still counts.
sanitizer_environment() {
  local findings=$1
  export ASAN_OPTIONS="log_path=$findings/asan:detect_leaks=1:check_initialization_order=1:strict_init_order=1"
  export UBSAN_OPTIONS="log_path=$findings/ubsan:print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
  export TSAN_OPTIONS="log_path=$findings/tsan:halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp:print_suppressions=0"
}

report_findings() {
  local findings=$1 file found=false
  for file in "$findings"/*; do
    [ -f "$file" ] || continue
    found=true
    echo "test-sanitizers: finding in $file:" >&2
    cat "$file" >&2
  done
  ! $found
}

status=0
for run in "${runs[@]}"; do
  build=$root/build/sanitize-$run
  findings=$build/findings
  if [ "$run" = address ]; then
    sanitize=address,undefined targets=("${address_targets[@]}") tests=("${address_tests[@]}")
  else
    sanitize=thread targets=("${thread_targets[@]}") tests=("${thread_tests[@]}")
  fi
  echo "test-sanitizers: $sanitize in $build"
  if [ ! -f "$build/build.ninja" ] || ! grep -qxF "ZELVO_SANITIZE:STRING=$sanitize" "$build/CMakeCache.txt" ||
     ! grep -qxF "ZELVO_WHISPER_SERVER:FILEPATH=$server" "$build/CMakeCache.txt"; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVO_SANITIZE="$sanitize" \
      -DZELVO_WHISPER_SERVER="$server" >/dev/null
  fi
  rm -rf "$findings"
  mkdir -p "$findings"
  # The build runs the test executables too, to list their tests.
  (
    sanitizer_environment "$findings"
    ninja -C "$build" -j"$jobs" --quiet "${targets[@]}" &&
      ctest --test-dir "$build" --output-on-failure --timeout 600 -j"$jobs" "${tests[@]}"
  ) || status=1
  report_findings "$findings" || status=1
done
exit $status
