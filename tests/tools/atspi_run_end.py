"""The end of a search reaches screen readers: the real window, a demo search, and a listener
on the accessibility bus (AT-SPI) as Orca would listen. Passes when an alert with the run's
final status appears.

Usage (on an X server, inside its own D-Bus session):
    dbus-run-session -- python3 atspi_run_end.py korvante_screenshot out.png --demo --hold 60000

The window is held open after the search, so that the listener can still ask the alert for
its role and name; the listener ends it once the alert is heard.
"""
import os
import subprocess
import sys

# The accessibility bus and its registry are started by D-Bus activation, which passes on
# only the activation environment: without the X display there, the registry cannot reach
# the screen and may go away, and with it the listener registered below.
subprocess.run(["dbus-update-activation-environment", "DISPLAY", "XAUTHORITY"], check=True)

import pyatspi  # noqa: E402  (connects to the accessibility bus)
from gi.repository import GLib  # noqa: E402

EXPECTED = "✅ Búsqueda finalizada. 8 resultados totales."
heard = []


def on_showing(event):
    if event.detail1 != 1:
        return
    try:
        role, name = event.source.getRole(), event.source.name
    except Exception:  # an object already gone
        return
    if role == pyatspi.ROLE_ALERT:
        heard.append(name)
        if name == EXPECTED:
            pyatspi.Registry.stop()


def main():
    pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = subprocess.Popen(sys.argv[1:], env=env)

    def program_ended():
        if program.poll() is None:
            return True
        # Events still on their way are delivered before the loop stops.
        GLib.timeout_add(1000, pyatspi.Registry.stop)
        return False

    GLib.timeout_add(100, program_ended)
    GLib.timeout_add(120000, pyatspi.Registry.stop)
    pyatspi.Registry.start()
    if program.poll() is None:
        program.kill()
    if EXPECTED not in heard:
        print(f"no alert {EXPECTED!r}; alerts heard: {heard!r}", file=sys.stderr)
        return 1
    print(f"alert heard: {EXPECTED!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
