#!/usr/bin/python3
"""What a person sees of the app on a real desktop shell: whether its window comes forward, its
tray icon, and where its window lies. Run by run.sh inside a headless GNOME Shell or KDE Plasma
session (scripts/desktop-shells.sh).

The window must come forward however it is asked to, from behind another focused window and
from minimised: a second launch carrying the launcher's token, Activate with a token in its
platform data, and a tray click (ProvideXdgActivationToken, then Activate). Focus-stealing
prevention is what hid this before: a shell that only flags the window ("is ready" on GNOME,
demands attention on KWin) must fail the row, so each row checks the flag too.

usage: desktop_test.py APP gnome|kde [unittest arguments]
       desktop_test.py APP gnome|kde --measure N [SHOTS]   prints the time from a second launch to
                                                       focus, and takes a screenshot into SHOTS
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

from desktops import APP_ID, Desktop, for_name, wait_until

APP = None
DESKTOP: Desktop = None


def second_launch(env_extra):
    env = dict(os.environ, **env_extra)
    return subprocess.Popen([APP], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def trigger_launch(desktop):
    proc = second_launch({desktop.token_variable: desktop.launch_token()})
    proc.wait(timeout=10)
    assert proc.returncode == 0, proc.stderr.read()


# The key a GLib program puts a launch's token under in platform_data, by where it came from.
PLATFORM_DATA_KEYS = {"XDG_ACTIVATION_TOKEN": "activation-token", "DESKTOP_STARTUP_ID": "desktop-startup-id"}


def trigger_activate(desktop):
    key = PLATFORM_DATA_KEYS[desktop.token_variable]
    desktop.bus_call(APP_ID, "/" + APP_ID.replace(".", "/"), "org.freedesktop.Application", "Activate",
                     "(a{sv})", ({key: desktop.glib_string(desktop.launch_token())},))


def trigger_tray_click(desktop):
    name, path = desktop.tray_item()
    desktop.bus_call(name, path, "org.kde.StatusNotifierItem", "ProvideXdgActivationToken", "(s)",
                     (desktop.launch_token(),))
    desktop.bus_call(name, path, "org.kde.StatusNotifierItem", "Activate", "(ii)", (0, 0))


TRIGGERS = [
    ("second launch with the launcher's token", trigger_launch),
    ("Activate with a token in platform_data", trigger_activate),
    ("ProvideXdgActivationToken, then Activate", trigger_tray_click),
]
STATES = [
    ("behind another focused window", lambda d, app: d.focus(d.other_window())),
    ("minimised", lambda d, app: d.minimise(app)),
]


class DesktopTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = DESKTOP
        cls.desktop.find_entry()
        cls.first = subprocess.Popen([APP], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        cls.app = wait_until(lambda: cls.desktop.window_of(cls.first.pid), 30)
        if not cls.app:
            raise AssertionError("the app's window did not appear")
        cls.desktop.start_other_window()

    @classmethod
    def tearDownClass(cls):
        cls.first.terminate()
        cls.first.wait(timeout=10)
        cls.desktop.stop_other_window()

    def test_window_comes_forward(self):
        rows = []
        for state, make_state in STATES:
            for trigger, run in TRIGGERS + self.desktop.host_triggers():
                self.desktop.reset_flags()
                make_state(self.desktop, self.app)
                if not wait_until(lambda: not self.desktop.is_focused(self.app), 5):
                    rows.append((trigger, state, "could not leave the app unfocused", False))
                    continue
                try:
                    run(self.desktop)
                    came = wait_until(lambda: self.desktop.is_focused(self.app) and
                                      not self.desktop.is_minimised(self.app), 5)
                    flagged = self.desktop.flagged(self.app)
                    seen = "focused" if came else "not focused"
                    if self.desktop.is_minimised(self.app):
                        seen += ", minimised"
                    if flagged:
                        seen += ", " + flagged
                    rows.append((trigger, state, seen, bool(came) and not flagged))
                except Exception as e:  # a failing trigger is a row of the table, not the end of it
                    rows.append((trigger, state, "error: %s" % e, False))
        table = "\n".join("| %s | %s | %s | %s |" % (t, s, seen, "ok" if ok else "FAIL") for t, s, seen, ok in rows)
        print("\n%s\n| trigger | starting state | what the user sees | |\n|---|---|---|---|\n%s" %
              (self.desktop.name, table))
        self.assertTrue(all(ok for *_, ok in rows), table)

    def test_a_launch_without_a_token_ends_within_a_second(self):
        started = time.monotonic()
        proc = second_launch({})
        proc.wait(timeout=10)
        self.assertEqual(proc.returncode, 0, proc.stderr.read())
        self.assertLess(time.monotonic() - started, 1.0)

    def test_the_tray_icon_is_registered_with_the_shell(self):
        self.assertTrue(wait_until(self.desktop.tray_item, 10), "no item of the app is registered with the watcher")

    def test_the_window_is_known_by_the_apps_desktop_entry(self):
        # Its name and icon in the task bar and the dock come from there.
        self.assertEqual(self.desktop.entry_of(self.app), APP_ID + ".desktop")

    def test_the_window_lies_inside_the_work_area(self):
        frame, work = self.desktop.frame(self.app), self.desktop.work_area()
        self.assertTrue(work[0] <= frame[0] and work[1] <= frame[1] and frame[0] + frame[2] <= work[0] + work[2] and
                        frame[1] + frame[3] <= work[1] + work[3], "frame %s, work area %s" % (frame, work))


class TrayHostMissing(unittest.TestCase):
    """GNOME without the AppIndicator extension (Debian's default) shows no tray icons: the app
    keeps running, and says that it records in a notification; a host that comes later shows
    the icon."""

    def setUp(self):
        self.desktop = DESKTOP
        if not self.desktop.can_remove_tray:
            self.skipTest("%s always has a tray" % self.desktop.name)
        self.page = subprocess.Popen([os.environ["HALVORINE_TRAY_HOST"]], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(self.page.wait, 10)
        self.addCleanup(self.page.terminate)
        self.assertTrue(wait_until(self.desktop.tray_item, 20), "the icon did not reach the tray")
        self.desktop.reset_flags()

    def set_tray_state(self, status):
        self.page.stdin.write(json.dumps({"command": "set_tray_state",
                                          "args": {"product": "halvorine", "status": status}}) + "\n")
        self.page.stdin.flush()
        while True:
            line = json.loads(self.page.stdout.readline())
            if "channel" not in line:
                self.assertEqual(line, {"ok": None})
                return

    def test_recording_is_told_in_a_notification_and_the_icon_comes_with_a_host(self):
        notice = "Halvorine is recording what this computer plays"
        self.set_tray_state("recording")
        time.sleep(1)
        self.assertNotIn(notice, self.desktop.notifications(), "a notification although the tray shows the icon")

        self.set_tray_state("idle")
        self.desktop.remove_tray()
        self.addCleanup(self.desktop.restore_tray)
        self.assertTrue(wait_until(lambda: not self.desktop.tray_item(), 10))
        self.set_tray_state("recording")
        self.assertTrue(wait_until(lambda: notice in self.desktop.notifications(), 5), self.desktop.notifications())
        self.set_tray_state("recording")  # the same state again is no news
        time.sleep(1)
        self.assertEqual(self.desktop.notifications().count(notice), 1)
        self.assertIsNone(self.page.poll(), "the app ended without a tray")

        self.desktop.restore_tray()
        self.assertTrue(wait_until(self.desktop.tray_item, 10), "the icon did not appear with the tray")


def measure(runs, shots):
    desktop = DESKTOP
    desktop.find_entry()
    first = subprocess.Popen([APP], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        app = wait_until(lambda: desktop.window_of(first.pid), 30)
        desktop.start_other_window()
        times = []
        for _ in range(runs):
            desktop.focus(desktop.other_window())
            wait_until(lambda: not desktop.is_focused(app), 5)
            token = desktop.launch_token()
            started = time.monotonic()
            second_launch({desktop.token_variable: token}).wait(timeout=10)
            if wait_until(lambda: desktop.is_focused(app), 10, step=0.005):
                times.append((time.monotonic() - started) * 1000)
        print("%s: second launch to focus over %d runs (%d focused): min %.0f ms, median %.0f ms, max %.0f ms" %
              (desktop.name, runs, len(times), min(times), statistics.median(times), max(times)))
        print("%s: the window's frame %s in the work area %s" % (desktop.name, desktop.frame(app), desktop.work_area()))
        if shots:
            time.sleep(1)  # the page paints
            os.makedirs(shots, exist_ok=True)
            path = os.path.join(shots, "%s.png" % sys.argv[2])
            desktop.screenshot(path)
            print("%s: screenshot %s" % (desktop.name, path))
    finally:
        first.terminate()
        desktop.stop_other_window()


if __name__ == "__main__":
    APP = os.path.abspath(sys.argv[1])
    DESKTOP = for_name(sys.argv[2], tempfile.mkdtemp(prefix="halvorine-desktop-test-"))
    if len(sys.argv) > 4 and sys.argv[3] == "--measure":
        measure(int(sys.argv[4]), sys.argv[5] if len(sys.argv) > 5 else None)
    else:
        unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
