#!/usr/bin/python3
# The test keyboard of the headless GNOME and KDE desktops: one remote-desktop session held open
# for as long as this runs, typing what it reads on standard input, one command a line:
#   text WORDS        each character, as its keysym
#   key NAME          one tap of a keysym: a character, a name (Return, Shift_L, F9, ...) or hex
#   combo A+B+...     the keys pressed in order and released in reverse
#   press NAME / release NAME
# It prints "ready" once the session has started, then "done COMMAND" after each.
#
#   desktop-keyboard.py mutter   mutter's own org.gnome.Mutter.RemoteDesktop: no consent asked.
#   desktop-keyboard.py portal   the RemoteDesktop portal (org.freedesktop.portal.RemoteDesktop);
#                                KDE starts it with no dialog, GNOME only once its dialog is approved.
#                                A session the portal ends is started again at the next key.
# On mutter a seat has a keyboard only while some session holds one: windows get the focus
# only then, and the first key after a keyboard appears is lost, so a Shift tap goes first.
# Run with /usr/bin/python3 (python3-dbus, python3-gi).
import sys
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

NAMED = {'BackSpace': 0xff08, 'Tab': 0xff09, 'Return': 0xff0d, 'Escape': 0xff1b, 'Delete': 0xffff,
         'Insert': 0xff63, 'Home': 0xff50, 'End': 0xff57, 'space': 0x20,
         'Shift_L': 0xffe1, 'Shift_R': 0xffe2, 'Control_L': 0xffe3, 'Control_R': 0xffe4,
         'Alt_L': 0xffe9, 'Alt_R': 0xffea, 'Super_L': 0xffeb, 'Super_R': 0xffec,
         **{'F%d' % n: 0xffbd + n for n in range(1, 13)}}


def keysym(name):
    if len(name) == 1:
        code = ord(name)
        # Latin-1 keysyms are their code points; the rest of Unicode sits above 0x1000000.
        return code if code < 0x100 else 0x1000000 + code
    if name in NAMED:
        return NAMED[name]
    return int(name, 16)


class MutterKeyboard:
    def __init__(self, bus):
        name = 'org.gnome.Mutter.RemoteDesktop'
        manager = dbus.Interface(bus.get_object(name, '/org/gnome/Mutter/RemoteDesktop'), name)
        self.session = dbus.Interface(bus.get_object(name, manager.CreateSession()), name + '.Session')
        self.session.Start()

    def key(self, sym, down):
        self.session.NotifyKeyboardKeysym(dbus.UInt32(sym), down)

    def close(self):
        self.session.Stop()


class PortalKeyboard:
    def __init__(self, bus):
        self.bus = bus
        desktop = bus.get_object('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop')
        self.portal = dbus.Interface(desktop, 'org.freedesktop.portal.RemoteDesktop')
        self.sender = bus.get_unique_name()[1:].replace('.', '_')
        self.serial = 0
        created = self.request(self.portal.CreateSession, options={'session_handle_token': 'keyboard'})
        self.handle = created['session_handle']
        self.request(self.portal.SelectDevices, self.handle, options={'types': dbus.UInt32(1)})
        self.request(self.portal.Start, self.handle, '', options={})

    # Calls a portal method that answers through a Request object's Response signal.
    def request(self, method, *args, options):
        self.serial += 1
        token = 'keyboard%d' % self.serial
        options['handle_token'] = token
        path = '/org/freedesktop/portal/desktop/request/%s/%s' % (self.sender, token)
        loop = GLib.MainLoop()
        answer = {}

        def on_response(code, results):
            answer['code'], answer['results'] = int(code), results
            loop.quit()

        match = self.bus.add_signal_receiver(on_response, 'Response', 'org.freedesktop.portal.Request',
                                             'org.freedesktop.portal.Desktop', path)
        method(*args, options)
        # Start waits for whoever answers the consent dialog.
        GLib.timeout_add_seconds(120, loop.quit)
        loop.run()
        match.remove()
        if answer.get('code') != 0:
            raise SystemExit('%s: the portal answered %s' % (method._method_name, answer.get('code', 'nothing')))
        return answer['results']

    def key(self, sym, down):
        self.portal.NotifyKeyboardKeysym(self.handle, {}, dbus.Int32(sym), dbus.UInt32(1 if down else 0))

    def close(self):
        dbus.Interface(self.bus.get_object('org.freedesktop.portal.Desktop', self.handle),
                       'org.freedesktop.portal.Session').Close()


class Reopening:
    """The portal's keyboard, opened again once the portal has ended its session (the portal
    restarted): the keys of the command that found it closed go through the new one."""

    def __init__(self, bus):
        self.bus = bus
        self.keyboard = PortalKeyboard(bus)

    def key(self, sym, down):
        try:
            self.keyboard.key(sym, down)
        except dbus.DBusException:
            deadline = time.monotonic() + 60
            while True:
                try:
                    self.keyboard = PortalKeyboard(self.bus)
                    break
                except (dbus.DBusException, SystemExit):
                    if time.monotonic() > deadline:
                        raise
                    time.sleep(0.2)
            self.keyboard.key(sym, down)

    def close(self):
        try:
            self.keyboard.close()
        except dbus.DBusException:
            pass


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ('mutter', 'portal'):
        raise SystemExit('usage: desktop-keyboard.py mutter|portal')
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keyboard = (MutterKeyboard if sys.argv[1] == 'mutter' else Reopening)(bus)
    tap = lambda sym: (keyboard.key(sym, True), keyboard.key(sym, False))
    tap(keysym('Shift_L'))
    time.sleep(0.3)
    print('ready', flush=True)
    for line in sys.stdin:
        command, _, argument = line.rstrip('\n').partition(' ')
        if command == 'text':
            for character in argument:
                tap(keysym(character))
                # Each key is its own event; a client reads them in order whatever the pace.
                time.sleep(0.01)
        elif command == 'key':
            tap(keysym(argument))
        elif command == 'combo':
            syms = [keysym(name) for name in argument.split('+')]
            for sym in syms:
                keyboard.key(sym, True)
            for sym in reversed(syms):
                keyboard.key(sym, False)
        elif command in ('press', 'release'):
            keyboard.key(keysym(argument), command == 'press')
        elif command:
            print('unknown command ' + command, file=sys.stderr, flush=True)
            continue
        print('done ' + line.strip(), flush=True)
    keyboard.close()


main()
