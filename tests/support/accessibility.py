#!/usr/bin/python3
# What the desktop tests see and press through the accessibility bus (AT-SPI), as a person
# would on the screen. Each command waits up to SECONDS and exits 0 once it holds, 1 if not.
#
#   accessibility.py focused APPLICATION SECONDS
#       a widget of the application (its AT-SPI name, e.g. zenity) has the keyboard focus
#   accessibility.py holds APPLICATION TEXT SECONDS
#       the application's focused widget holds exactly TEXT (a paste has landed in it)
#   accessibility.py allow-remote-desktop SECONDS
#       xdg-desktop-portal-gnome's "Remote desktop" dialog is approved: its "Allow remote
#       interaction" box checked where it is not, then Share pressed once it can be
#   accessibility.py decline-remote-desktop SECONDS
#       that dialog's Cancel pressed
#   accessibility.py press TITLE SECONDS
#       a push button on the screen titled TITLE, of whichever application, pressed
#   accessibility.py absent TITLE SECONDS
#       no push button titled TITLE on the screen
#
# Run with /usr/bin/python3 (python3-gi, gir1.2-atspi-2.0).
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402 pylint: disable=wrong-import-position


def find(node, matches):
    try:
        if matches(node):
            return node
        count = node.get_child_count()
    except GLib.Error:
        # A window that closes while it is read.
        return None
    for index in range(count):
        child = node.get_child_at_index(index)
        found = child and find(child, matches)
        if found:
            return found
    return None


def applications(name):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is not None and application.get_name() == name:
            yield application


def has(node, state):
    return node.get_state_set().contains(state)


def focused(name):
    return any(find(application, lambda node: has(node, Atspi.StateType.FOCUSED))
               for application in applications(name))


def holds_text(name, text):
    def matches(node):
        if not has(node, Atspi.StateType.FOCUSED):
            return False
        shown = node.get_text_iface()
        return shown is not None and Atspi.Text.get_text(shown, 0, -1) == text
    return any(find(application, matches) for application in applications(name))


def remote_desktop_dialogs():
    for application in applications('xdg-desktop-portal-gnome'):
        dialog = find(application, lambda node: node.get_role() == Atspi.Role.FRAME and
                      node.get_name() == 'Remote desktop')
        if dialog:
            yield dialog


def button(dialog, label):
    return find(dialog, lambda node: node.get_role() == Atspi.Role.PUSH_BUTTON and label in (node.get_name() or ''))


def allow_remote_desktop():
    for dialog in remote_desktop_dialogs():
        # Share stays insensitive while the box is clear, and whether it starts checked
        # depends on the keys the dialog has seen.
        box = find(dialog, lambda node: node.get_role() == Atspi.Role.CHECK_BOX)
        if box and not has(box, Atspi.StateType.CHECKED):
            Atspi.Action.do_action(box, 0)
            continue
        share = button(dialog, 'Share')
        if share and has(share, Atspi.StateType.SENSITIVE):
            return Atspi.Action.do_action(share, 0)
    return False


def decline_remote_desktop():
    for dialog in remote_desktop_dialogs():
        cancel = button(dialog, 'Cancel')
        if cancel:
            return Atspi.Action.do_action(cancel, 0)
    return False


def shown_button(title):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        shown = application and find(application, lambda node: node.get_role() == Atspi.Role.PUSH_BUTTON and
                                     node.get_name() == title and has(node, Atspi.StateType.SHOWING))
        if shown:
            return shown
    return None


def main():
    arguments = sys.argv[1:]
    if len(arguments) == 3 and arguments[0] == 'focused':
        holds = lambda: focused(arguments[1])
    elif len(arguments) == 4 and arguments[0] == 'holds':
        holds = lambda: holds_text(arguments[1], arguments[2])
    elif len(arguments) == 2 and arguments[0] == 'allow-remote-desktop':
        holds = allow_remote_desktop
    elif len(arguments) == 2 and arguments[0] == 'decline-remote-desktop':
        holds = decline_remote_desktop
    elif len(arguments) == 3 and arguments[0] == 'press':
        holds = lambda: (lambda button: bool(button) and Atspi.Action.do_action(button, 0))(shown_button(arguments[1]))
    elif len(arguments) == 3 and arguments[0] == 'absent':
        holds = lambda: shown_button(arguments[1]) is None
    else:
        raise SystemExit('usage: accessibility.py focused APPLICATION SECONDS | holds APPLICATION TEXT SECONDS | '
                         'allow-remote-desktop SECONDS | decline-remote-desktop SECONDS | press TITLE SECONDS | '
                         'absent TITLE SECONDS')
    deadline = time.monotonic() + float(arguments[-1])
    # Every application on the bus is asked its name, the shell too, which a loaded machine
    # keeps busy: a slow answer is a question asked again, not a wait of D-Bus's 25 s.
    Atspi.set_timeout(2000, 10000)
    while True:
        try:
            if holds():
                return
        except GLib.Error:
            pass
        if time.monotonic() > deadline:
            sys.exit(1)
        time.sleep(0.1)


main()
