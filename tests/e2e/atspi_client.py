#!/usr/bin/python3
"""An assistive technology's view of the running installer, through AT-SPI (pyatspi).

Finds the installer on the accessibility bus and walks the road a screen-reader user would: reads
the window, moves the focus, unticks and ticks the licence, opens the close question and answers
it, presses Install and follows the progress bar. Prints one line per finding for the test that
runs it; a line "tab" asks the test to press Tab now. Exits 1 with a line "fail ..." when an
expected object or event does not come in time.
"""
import sys
import time

import pyatspi
from gi.repository import GLib

PROGRAM = sys.argv[1]
STEP_SECONDS = 60

events = []


def record(event):
    events.append(event)


def say(*words):
    print(*words, flush=True)


def fail(what):
    say("fail", what)
    pyatspi.Registry.stop()
    sys.exit(1)


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == PROGRAM:
            return app
    return None


def find(root, role, name=None):
    def matches(accessible):
        return accessible is not None and accessible.getRole() == role and (
            name is None or accessible.name == name)
    return pyatspi.findDescendant(root, matches, breadth_first=True)


def states(accessible):
    state_set = accessible.getState()
    return {"enabled": state_set.contains(pyatspi.STATE_ENABLED),
            "checked": state_set.contains(pyatspi.STATE_CHECKED),
            "showing": state_set.contains(pyatspi.STATE_SHOWING)}


def road():
    """The steps; each yields a condition (a function) to wait for."""
    app = None

    def found_app():
        nonlocal app
        app = application()
        return app is not None
    yield found_app
    frame = next((c for c in app if c is not None and c.getRole() == pyatspi.ROLE_FRAME), None)
    say("frame", frame.name if frame else "-")
    install = find(app, pyatspi.ROLE_PUSH_BUTTON, "Install")
    licence = find(app, pyatspi.ROLE_CHECK_BOX)
    if install is None or licence is None:
        fail("no Install button or licence check box")
    say("install", "enabled" if states(install)["enabled"] else "disabled",
        ",".join(install.queryAction().getName(i) for i in range(install.queryAction().nActions)))
    say("licence", licence.name, "checked" if states(licence)["checked"] else "unchecked")

    # The keyboard focus, moved by Tab.
    del events[:]
    say("tab")
    yield lambda: any(e.type.startswith("focus") for e in events)
    focused = next(e.source for e in events if e.type.startswith("focus"))
    say("focus", focused.getRoleName(), focused.name)

    # Unticking the licence disables Install; ticking enables it again.
    for want in (False, True):
        del events[:]
        licence.queryAction().doAction(0)
        yield lambda: any(e.type == "object:state-changed:checked" and e.source == licence for e in events)
        yield lambda: any(e.type == "object:state-changed:enabled" and e.source == install for e in events)
        say("ticked" if want else "unticked", states(licence)["checked"], states(install)["enabled"])

    # The close button asks; the question's text is read from the box, and No keeps the installer.
    close = find(app, pyatspi.ROLE_PUSH_BUTTON, "Close")
    if close is None:
        fail("no Close button")
    del events[:]
    close.queryAction().doAction(0)
    yield lambda: any(e.type == "window:activate" and e.source.getRole() == pyatspi.ROLE_ALERT for e in events)
    box = next(e.source for e in events if e.type == "window:activate")
    texts = [label.queryText().getText(0, -1) for label in pyatspi.findAllDescendants(
        box, lambda a: a is not None and a.getRole() == pyatspi.ROLE_LABEL)]
    say("box", box.name, "|".join(t for t in texts if t))
    no = find(box, pyatspi.ROLE_PUSH_BUTTON, "No")
    if no is None:
        fail("no No button in the box")
    no.queryAction().doAction(0)
    yield lambda: any(e.type == "window:deactivate" and e.source == box for e in events)
    say("box closed")

    # Install through its action; the installing page shows and the progress bar's value rises.
    del events[:]
    install.queryAction().doAction(0)
    say("install pressed")
    progress = None

    def progress_shown():
        nonlocal progress
        progress = find(app, pyatspi.ROLE_PROGRESS_BAR)
        return progress is not None and states(progress)["showing"]
    yield progress_shown
    values = [progress.queryValue().currentValue]

    def rose():
        # Each value event sends the reader to the bar's Value, as a screen reader does.
        if any(e.type == "object:property-change:accessible-value" and e.source == progress
               for e in events):
            values.append(progress.queryValue().currentValue)
        del events[:]
        return values[-1] > values[0]
    yield rose
    say("progress", " ".join("%g" % v for v in values))


def main():
    for kind in ("focus:", "object:state-changed", "object:property-change:accessible-value",
                 "window:activate", "window:deactivate"):
        pyatspi.Registry.registerEventListener(record, kind)
    steps = road()
    state = {"condition": next(steps), "since": time.monotonic()}

    def drive():
        try:
            if state["condition"]():
                state["condition"] = next(steps)
                state["since"] = time.monotonic()
            elif time.monotonic() - state["since"] > STEP_SECONDS:
                fail("waited %d s at: %s" % (STEP_SECONDS, state["condition"].__code__.co_firstlineno))
        except StopIteration:
            say("done")
            pyatspi.Registry.stop()
            return False
        return True
    GLib.timeout_add(50, drive)
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
