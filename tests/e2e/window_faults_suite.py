#!/usr/bin/python3
"""The real lorelight program in its smallest window (480 by 480) on a temporary home with many
notes, driven under Xvfb through the accessibility bus: what a screen reader asks of the lists while
they change, the address a link opens, a reader's Toggle action, what a click reaches under a
message bar, and what the second click of a double click does.

    window_faults_suite.py <path to lorelight>

It starts its own X server and its own session bus, so it runs the same from CTest and by hand."""

import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import atspi_driver  # noqa: E402
import fixture_home  # noqa: E402
import window_suite  # noqa: E402

LIGHTHOUSE = "http://127.0.0.1:9/lighthouse.html"
BIKE = "http://127.0.0.1:9/bike.html"
EXTRA_NOTES = 30


def extents(acc):
    import pyatspi

    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def inside(inner, outer_box):
    x, y, w, h = inner
    ox, oy, ow, oh = outer_box
    return x >= ox and y >= oy and x + w <= ox + ow and y + h <= oy + oh


class FaultsSuite(window_suite.Suite):
    def start(self):
        # Written before the program starts: more notes than the window shows, so the home list
        # scrolls, a note of two bare links, and the window's last place at the smallest size.
        notes = os.path.join(self.home, "Documents", "notes")
        os.makedirs(notes, exist_ok=True)
        for i in range(EXTRA_NOTES):
            body = "Walk %02d\n\nAlong the river, past the mill." % i
            with open(os.path.join(notes, "walk-%02d.md" % i), "w", encoding="utf-8") as f:
                f.write(fixture_home.note("e2e-walk-%04d" % i, body, 6 + i % 20))
        with open(os.path.join(notes, "two-links.md"), "w", encoding="utf-8") as f:
            f.write(fixture_home.note("e2e-links-0100", "Two links\n%s\n%s" % (LIGHTHOUSE, BIKE), 28))
        geometry = {"x": 100, "y": 100, "width": 480, "height": 480, "maximized": False}
        with open(os.path.join(self.home, "preferences.json"), "w", encoding="utf-8") as f:
            json.dump({"window_geometry": json.dumps(geometry)}, f)
        super().start()

    def window_box(self):
        return extents(self.app.windows()[0])

    def opened_urls(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened, encoding="utf-8") as f:
            return [line.strip() for line in f if line.strip()]

    def type_keys(self, field, text):
        import pyatspi

        self.app.click(field)
        for ch in text:
            pyatspi.Registry.generateKeyboardEvent(ord(ch), None, pyatspi.KEY_SYM)

    def ask_past_the_end(self, objects):
        """Asks each object for every child it reported and the one past them, as a reader that
        counted a moment ago; answers may be nothing, the program must live."""
        for acc, counted in objects:
            for i in range(counted + 1):
                try:
                    acc.getChildAtIndex(i)
                except Exception:
                    pass
        self.app.alive()

    def counted_objects(self):
        out = []
        for w in self.app.windows():
            for acc in atspi_driver.walk(w):
                try:
                    out.append((acc, acc.childCount))
                except Exception:
                    pass
        return out

    def run(self):
        a = self.app

        def bar_above_capture_bar():
            # Nothing answers the model here: the start-up's red bar waits for Dismiss. A start under the
            # address sanitizer beside a whole suite can take most of a minute to put it up.
            self.bar(window_suite.MODEL_BAR, timeout=60)
            bar = a.find(window_suite.MODEL_BAR, contains=True, timeout=10)
            button = a.find("New text note", role="push button")
            bx, by, bw, bh = extents(bar)
            cx, cy, cw, ch = extents(button)
            assert by + bh <= cy, "the bar (%d..%d) covers the capture bar (from %d)" % (by, by + bh, cy)
            # A click, not an action: what the pointer reaches under the bar.
            a.click(button)
            a.find("Note text", role="text", timeout=10)
            a.press("Close", role="push button")
            a.gone("Note text", role="text", timeout=10)
            a.find(window_suite.MODEL_BAR, contains=True, timeout=5)

        self.step("message bars: the red bar stands above the capture bar, which a click reaches", bar_above_capture_bar, clear=False)

        def lists_while_they_change():
            self.home_card("Walk 29")
            before = self.counted_objects()
            self.ask_past_the_end(before)
            # The list empties and its scroll bar hides while the reader asks what it counted.
            # Typed as keys: the list narrows as a person types.
            self.type_keys(a.find("Search or ask", role="text"), "zzzxq")
            deadline = time.monotonic() + 3
            while time.monotonic() < deadline:
                self.ask_past_the_end(before)
            a.gone("Walk 29", timeout=10)
            self.ask_past_the_end(self.counted_objects())
            for _ in "zzzxq":
                a.key("BackSpace")
            self.home_card("Walk 29")

        self.step("lists: every list answers a reader's index past its count while it empties", lists_while_they_change)

        def every_screen_past_the_end():
            for item in ("Skills", "Archive", "Trash", "Processing Queue"):
                a.press("Menu", timeout=10)
                a.press(item, timeout=10)
                a.find("Back", role="push button", timeout=10)
                time.sleep(0.5)
                self.ask_past_the_end(self.counted_objects())
                self.back()
                a.find("New text note", timeout=10)

        self.step("lists: every screen's lists answer an index past their count", every_screen_past_the_end)

        def bare_link_opens_its_address():
            self.open_note("Two links")
            text = None
            for acc in a.find_all("lighthouse", contains=True):
                try:
                    acc.queryText()
                    text = acc
                except Exception:
                    continue
            assert text is not None, "no text shows the first link"
            t = text.queryText()
            whole = t.getText(0, t.characterCount)
            at = whole.index("lighthouse")
            import pyatspi

            x, y, w, h = t.getCharacterExtents(at, pyatspi.DESKTOP_COORDS)
            pyatspi.Registry.generateMouseEvent(x + w // 2, y + h // 2, "b1c")
            self.wait_file(lambda: self.opened_urls(), "the opened address")
            assert self.opened_urls()[-1] == LIGHTHOUSE, self.opened_urls()
            self.back()
            a.find("New text note", timeout=10)

        self.step("links: the first of two bare links opens its own address", bare_link_opens_its_address)

        def double_click_on_the_drawer():
            a.press("Menu", timeout=10)
            entry = a.find("All Notes", timeout=10)
            x, y, w, h = extents(entry)
            import pyatspi

            pyatspi.Registry.generateMouseEvent(x + w // 2, y + h // 2, "b1d")
            a.gone("All Notes", timeout=10)
            time.sleep(1.0)
            assert not a.find_all("Run a Skill"), "the second click opened the note under the drawer"
            a.find("New text note", timeout=5)

        self.step("drawer: a double click on All Notes closes it and opens no note", double_click_on_the_drawer)

        def new_skill_double_clicked():
            a.press("Menu", timeout=10)
            a.press("Skills", timeout=10)
            button = a.find("New Skill", timeout=10)
            x, y, w, h = extents(button)
            import pyatspi

            pyatspi.Registry.generateMouseEvent(x + w // 2, y + h // 2, "b1d")
            field = a.find("Skill name", role="text", timeout=10)
            time.sleep(1.0)
            assert a.find_all("Skill name", role="text"), "the second click closed the dialog"
            box = self.window_box()
            for name in ("Cancel", "Create"):
                control = a.find(name, role="push button", timeout=5)
                assert inside(extents(control), box), "%r is off the window" % name
            assert inside(extents(field), box)
            a.press("Cancel", role="push button")
            a.gone("Skill name", role="text", timeout=10)

        self.step("skills: New Skill, double-clicked, stays open and fits the window", new_skill_double_clicked)

        def toggle_skill_settings():
            a.press("Summarize", timeout=10)
            a.press("Configure skill", timeout=10)
            box = a.find("Run on new note", timeout=10)
            a.press(box)  # the reader's Toggle action: no click
            states = box.getState()
            import pyatspi

            assert states.contains(pyatspi.STATE_CHECKED), "the box does not read as checked"
            save = a.find("Save", role="push button", timeout=5)
            assert inside(extents(save), self.window_box()), "Save is off the window"
            a.press(save)
            a.gone("Run on new note", timeout=10)
            found = self.wait_file(
                lambda: [b for _, b in self.notes_containing("# Summarize") if "skill-trigger-create" in b],
                "the skill's new trigger",
            )
            assert "skill-trigger-update" not in found[0], found[0]
            a.press("Close", role="push button")
            a.find("New Skill", timeout=10)
            self.back()
            a.find("New text note", timeout=10)

        self.step("skill settings: a reader's Toggle on Run on new note is what Save writes", toggle_skill_settings)

        def drive_dialog_fits():
            a.press("Google Drive")
            button = a.find("Sign In", role="push button", timeout=10)
            assert inside(extents(button), self.window_box()), "Sign In is off the window"
            a.key("Escape")
            a.gone("Sign In", role="push button")

        self.step("Google Drive dialog fits the smallest window", drive_dialog_fits)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--inner":
        sys.exit(FaultsSuite(sys.argv[2]).main())
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(window_suite.outer(sys.argv[1], __file__))
