#!/usr/bin/python3
"""Stand-ins for what a desktop runs on the session bus, for the real-program tests.

  desktop_services.py watcher            a StatusNotifierWatcher that reports a tray host
  desktop_services.py portal MODE        the desktop portal's GlobalShortcuts and host registry:
      ok        binds every shortcut the program asks for
      partial   binds the first one only
      decline   the user declines the binding (Response 1)
      late      answers the binding after three seconds
      missing   the portal has no GlobalShortcuts interface
  desktop_services.py grab CHORD         holds an X11 key grab of CHORD ("super+alt+p")
  desktop_services.py notifications      a notification service (org.freedesktop.Notifications)
      that lists the capabilities "actions" and "body" and records what it is sent

Each prints "ready" (the grab prints "grabbed" or "taken") once it is in place and runs until
its standard input closes. The portal also answers org.lumaro.TestPortal: Activate(id) sends
Activated for the bound session, Calls() lists what the program asked for. The notification
service answers org.lumaro.TestNotifications: Sent() lists the notifications as JSON text,
Invoke(id, key) sends ActionInvoked and then NotificationClosed (reason 2, dismissed by the user)
as a desktop does when a notification's button is pressed.
"""
import ctypes
import json
import sys
import threading

from gi.repository import Gio, GLib

PORTAL_PATH = "/org/freedesktop/portal/desktop"

WATCHER_XML = """<node><interface name='org.kde.StatusNotifierWatcher'>
  <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>
  <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>
  <property name='RegisteredStatusNotifierItems' type='as' access='read'/>
  <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
  <property name='ProtocolVersion' type='i' access='read'/>
  <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
  <signal name='StatusNotifierHostRegistered'/>
</interface></node>"""

PORTAL_XML = """<node>
<interface name='org.freedesktop.portal.GlobalShortcuts'>
  <method name='CreateSession'><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>
  <method name='BindShortcuts'><arg type='o' direction='in'/><arg type='a(sa{sv})' direction='in'/>
    <arg type='s' direction='in'/><arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>
  <signal name='Activated'><arg type='o'/><arg type='s'/><arg type='t'/><arg type='a{sv}'/></signal>
  <property name='version' type='u' access='read'/>
</interface>
<interface name='org.freedesktop.host.portal.Registry'>
  <method name='Register'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/></method>
</interface>
<interface name='org.lumaro.TestPortal'>
  <method name='Activate'><arg type='s' direction='in'/></method>
  <method name='Calls'><arg type='s' direction='out'/></method>
</interface>
</node>"""


NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"

NOTIFICATIONS_XML = """<node>
<interface name='org.freedesktop.Notifications'>
  <method name='GetCapabilities'><arg type='as' direction='out'/></method>
  <method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>
    <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>
    <arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>
    <arg type='u' direction='out'/></method>
  <method name='CloseNotification'><arg type='u' direction='in'/></method>
  <method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>
    <arg type='s' direction='out'/><arg type='s' direction='out'/></method>
  <signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>
  <signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>
</interface>
<interface name='org.lumaro.TestNotifications'>
  <method name='Sent'><arg type='s' direction='out'/></method>
  <method name='Invoke'><arg type='u' direction='in'/><arg type='s' direction='in'/></method>
</interface>
</node>"""


def serve(bus, name):
    def acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.NONE, acquired, None)


def watcher(bus):
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML).interfaces[0]
    items = []

    def call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            items.append(params.unpack()[0])
        invocation.return_value(None)

    def get(conn, sender, path, iface, prop):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
        }[prop]

    bus.register_object("/StatusNotifierWatcher", info, call, get, None)
    serve(bus, "org.kde.StatusNotifierWatcher")


def portal(bus, mode):
    node = Gio.DBusNodeInfo.new_for_xml(PORTAL_XML)
    calls = []
    state = {"session": None, "bound": []}

    def respond(path, code, results, delay_ms=0):
        def send():
            bus.emit_signal(None, path, "org.freedesktop.portal.Request", "Response",
                            GLib.Variant("(ua{sv})", (code, results)))
            return False

        # After the method's own answer, as a real portal does.
        GLib.timeout_add(max(delay_ms, 50), send)

    def request_path(sender, options):
        token = options["handle_token"]
        return f"{PORTAL_PATH}/request/{sender[1:].replace('.', '_')}/{token}"

    def call(conn, sender, path, iface, method, params, invocation):
        args = params.unpack()
        if iface != "org.lumaro.TestPortal":
            calls.append([method, json.loads(json.dumps(args, default=str))])
        if method == "Register":
            return invocation.return_value(None)
        if method == "Activate":
            if state["session"]:
                bus.emit_signal(None, PORTAL_PATH, "org.freedesktop.portal.GlobalShortcuts", "Activated",
                                GLib.Variant("(osta{sv})", (state["session"], args[0], 0, {})))
            return invocation.return_value(None)
        if method == "Calls":
            return invocation.return_value(GLib.Variant("(s)", (json.dumps(calls),)))
        if method == "CreateSession":
            options = args[0]
            out = request_path(sender, options)
            session = f"{PORTAL_PATH}/session/{sender[1:].replace('.', '_')}/{options['session_handle_token']}"
            state["session"] = session
            invocation.return_value(GLib.Variant("(o)", (out,)))
            return respond(out, 0, {"session_handle": GLib.Variant("s", session)})
        if method == "BindShortcuts":
            session, shortcuts, _parent, options = args
            out = request_path(sender, options)
            invocation.return_value(GLib.Variant("(o)", (out,)))
            if mode == "decline":
                return respond(out, 1, {})
            kept = shortcuts[:1] if mode == "partial" else shortcuts
            bound = [(sid, {"description": GLib.Variant("s", props["description"]),
                            "trigger_description": GLib.Variant("s", "Press " + props["preferred_trigger"])})
                     for sid, props in kept]
            return respond(out, 0, {"shortcuts": GLib.Variant("a(sa{sv})", bound)},
                           3000 if mode == "late" else 0)
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def get(conn, sender, path, iface, prop):
        return GLib.Variant("u", 1)

    for iface in node.interfaces:
        if iface.name == "org.freedesktop.portal.GlobalShortcuts" and mode == "missing":
            continue
        bus.register_object(PORTAL_PATH, iface, call, get, None)
    serve(bus, "org.freedesktop.portal.Desktop")


def notifications(bus):
    node = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML)
    sent = []
    iface = "org.freedesktop.Notifications"

    def simple(value):
        return value if isinstance(value, (str, int, float, bool)) else None

    def signal(name, signature, args):
        bus.emit_signal(None, NOTIFICATIONS_PATH, iface, name, GLib.Variant(signature, args))

    def call(conn, sender, path, interface, method, params, invocation):
        args = params.unpack()
        if method == "GetCapabilities":
            return invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        if method == "GetServerInformation":
            return invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "lumaro tests", "1", "1.2")))
        if method == "Notify":
            app_name, replaces, icon, summary, body, actions, hints, expire = args
            note = {"id": len(sent) + 1, "app_name": app_name, "replaces_id": replaces, "app_icon": icon,
                    "summary": summary, "body": body, "actions": actions,
                    "hints": {k: simple(v) for k, v in hints.items()}, "expire_timeout": expire}
            sent.append(note)
            return invocation.return_value(GLib.Variant("(u)", (note["id"],)))
        if method == "CloseNotification":
            invocation.return_value(None)
            return signal("NotificationClosed", "(uu)", (args[0], 3))
        if method == "Sent":
            return invocation.return_value(GLib.Variant("(s)", (json.dumps(sent),)))
        if method == "Invoke":
            invocation.return_value(None)
            signal("ActionInvoked", "(us)", (args[0], args[1]))
            return signal("NotificationClosed", "(uu)", (args[0], 2))
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    for info in node.interfaces:
        bus.register_object(NOTIFICATIONS_PATH, info, call, None, None)
    serve(bus, iface)


def grab(chord):
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                             ctypes.c_int, ctypes.c_int]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    failed = []
    handler_type = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
    handler = handler_type(lambda display, event: failed.append(1) or 0)
    x11.XSetErrorHandler(handler)
    display = x11.XOpenDisplay(None)
    masks = {"shift": 1, "ctrl": 4, "alt": 8, "super": 64}
    *mods, key = chord.lower().split("+")
    modifiers = sum(masks[m] for m in mods)
    keycode = x11.XKeysymToKeycode(display, x11.XStringToKeysym(key.encode()))
    x11.XGrabKey(display, keycode, modifiers, x11.XDefaultRootWindow(display), 0, 1, 1)
    x11.XSync(display, 0)
    print("taken" if failed else "grabbed", flush=True)
    sys.stdin.read()


def main():
    what = sys.argv[1]
    if what == "grab":
        return grab(sys.argv[2])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    if what == "watcher":
        watcher(bus)
    elif what == "notifications":
        notifications(bus)
    else:
        portal(bus, sys.argv[2])
    loop = GLib.MainLoop()
    # The test ends a stand-in by closing its standard input.
    threading.Thread(target=lambda: (sys.stdin.read(), GLib.idle_add(loop.quit)), daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
