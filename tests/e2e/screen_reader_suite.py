#!/usr/bin/python3
"""The real lorelight program as a screen reader sees it: every step finds controls by the role and
name Orca would read, acts on them only through their accessibility actions (Press, Toggle,
SetFocus) and the keyboard, and checks the states and names the bus reports. Nothing is clicked at
a place on the screen.

    screen_reader_suite.py <path to lorelight>

It starts its own X server and session bus, as window_suite.py does, on the same fixture home."""

import ctypes
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import window_suite  # noqa: E402

# Ligature names of the icon font: a screen reader must never read one out.
LIGATURES = {
    "search", "psychology", "auto_awesome", "hub", "chevron_right", "expand_more", "expand_less",
    "refresh", "menu", "close", "mic", "article", "history", "person", "person_outline", "add",
    "location_on", "cloud", "call_merge", "trending_up", "repeat", "delete", "delete_forever", "restore",
}

# What the home screen shows, as (role, name or the start of it before ", ", actions it must have).
HOME = [
    ("push button", "Menu", {"Press"}),
    ("text", "Search or ask", set()),
    ("push button", "Google Drive", {"Press"}),
    ("push button", "Garden plan", {"Press", "SetFocus"}),
    ("push button", "Packing", {"Press", "SetFocus"}),
    ("push button", "Sunset over the bay", {"Press", "SetFocus"}),
    ("push button", "Voice Note", {"Press", "SetFocus"}),
    ("push button", "Reading list", {"Press", "SetFocus"}),
    ("push button", "New text note", {"Press"}),
    ("push button", "Voice note", {"Press"}),
    ("push button", "Photo note", {"Press"}),
]

KEYCODES = {"Alt_L": 64, "Left": 113}


def give_focus_to(pid):
    """What a window manager does for the window a person switches to: gives it the keyboard focus.
    Xvfb runs none, and Qt reports no focused control in a window that never had the focus."""
    x = ctypes.cdll.LoadLibrary("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                             ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                             ctypes.POINTER(ctypes.c_uint)]
    x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
                                     ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong),
                                     ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
    x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        raise AssertionError("no X display to give the focus on")
    try:
        pid_atom = x.XInternAtom(display, b"_NET_WM_PID", 0)
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        x.XQueryTree(display, x.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                     ctypes.byref(children), ctypes.byref(count))
        for i in range(count.value):
            kind, fmt, n, after = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
            data = ctypes.POINTER(ctypes.c_ubyte)()
            if x.XGetWindowProperty(display, children[i], pid_atom, 0, 1, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                    ctypes.byref(n), ctypes.byref(after), ctypes.byref(data)) != 0 or not n.value:
                continue
            if ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] == pid:
                x.XSetInputFocus(display, children[i], 1, 0)  # RevertToPointerRoot, CurrentTime
                x.XFlush(display)
                return
        raise AssertionError("the program's window is not on the display")
    finally:
        x.XCloseDisplay(display)


def actions_of(acc):
    try:
        action = acc.queryAction()
        return {action.getName(i) for i in range(action.nActions)}
    except Exception:
        return set()


def description_of(acc):
    try:
        return acc.description or ""
    except Exception:
        return ""


class ScreenReaderSuite(window_suite.Suite):
    def start(self):
        super().start()
        self.app.find("Garden plan", leading=True, timeout=15)
        give_focus_to(self.process.pid)

    def act(self, acc, action="Press"):
        """Performs the named action; a control without it fails the step."""
        import atspi_driver

        interface = acc.queryAction()
        for i in range(interface.nActions):
            if interface.getName(i) == action:
                interface.doAction(i)
                return acc
        raise AssertionError("%s %r has no %s action (it has %s)" % (
            atspi_driver.role_of(acc), atspi_driver.name_of(acc), action, sorted(actions_of(acc))))

    def press_named(self, name, role="push button", leading=False, timeout=10):
        return self.act(self.app.find(name, role=role, leading=leading, timeout=timeout))

    def state(self, acc, which):
        import pyatspi

        return acc.getState().contains(getattr(pyatspi, "STATE_" + which))

    def wait_state(self, find, which, wanted=True, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            acc = find()
            if self.state(acc, which) == wanted:
                return acc
            if time.monotonic() > deadline:
                raise AssertionError("%r never became %s%s" % (acc.name, "" if wanted else "not ", which))
            time.sleep(0.1)

    def shown_names(self):
        import atspi_driver

        return [(atspi_driver.role_of(acc), atspi_driver.name_of(acc)) for w in self.app.windows()
                for acc in atspi_driver.walk(w)]

    def focused(self):
        import atspi_driver
        import pyatspi

        for w in self.app.windows():
            for acc in atspi_driver.walk(w):
                try:
                    if acc.getState().contains(pyatspi.STATE_FOCUSED):
                        return acc
                except Exception:
                    pass
        return None

    def ancestors(self, acc):
        out = []
        while acc is not None:
            out.append(acc)
            try:
                acc = acc.parent
            except Exception:
                break
        return out

    def keys(self, *names):
        import pyatspi

        held = [n for n in names[:-1]]
        for n in held:
            pyatspi.Registry.generateKeyboardEvent(KEYCODES[n], None, pyatspi.KEY_PRESS)
        last = names[-1]
        if last in KEYCODES:
            pyatspi.Registry.generateKeyboardEvent(KEYCODES[last], None, pyatspi.KEY_PRESSRELEASE)
        else:
            self.app.key(last)
        for n in reversed(held):
            pyatspi.Registry.generateKeyboardEvent(KEYCODES[n], None, pyatspi.KEY_RELEASE)

    def no_ligatures(self, where):
        read = [(r, n) for r, n in self.shown_names() if n in LIGATURES]
        assert not read, "%s: icon ligatures read out: %s" % (where, read)

    def hidden_behind(self, names, where):
        shown = {n for _, n in self.shown_names()}
        behind = [n for n in names if n in shown]
        assert not behind, "%s: controls behind it are still in the tree: %s" % (where, behind)

    def dismiss_model_bar(self):
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            bars = self.app.find_all("Dismiss", role="push button")
            if bars:
                assert window_suite.MODEL_BAR in description_of(bars[0]), (
                    "the bar's Dismiss says which bar: %r" % description_of(bars[0]))
                self.act(bars[0])
                deadline = time.monotonic() + 2
            time.sleep(0.2)

    # -- the steps --------------------------------------------------------------------------------
    def run(self):
        a = self.app

        def window_named():
            names = [w.name for w in a.windows()]
            assert "Lorelight" in names, names

        self.step("the window is named Lorelight", window_named, clear=False)
        self.step("the model's bar: its Dismiss says which bar it closes", self.dismiss_model_bar, clear=False)

        def home_table():
            a.find("Garden plan", leading=True, timeout=15)
            for role, name, wanted in HOME:
                acc = a.find(name, role=role, leading=True, timeout=5)
                missing = wanted - actions_of(acc)
                assert not missing, "%s %r lacks %s" % (role, acc.name, missing)
            voice = a.find("Voice Note", role="push button", leading=True)
            assert voice.name.startswith("Voice Note, "), voice.name
            assert a.find("Garden plan", leading=True).name != "Garden plan", "the card's name has its date"
            self.no_ligatures("home")

        self.step("home: every card is a button with Press, named by title and date", home_table)

        def checklist_items():
            self.press_named("Packing", leading=True)
            passport = lambda: a.find("passport", role="check box", timeout=10)  # noqa: E731
            tickets = a.find("tickets", role="check box", timeout=10)
            assert self.state(tickets, "CHECKED"), "a ticked item reads checked"
            assert not self.state(passport(), "CHECKED"), "an open item reads not checked"
            assert "Toggle" in actions_of(passport()) and "Press" in actions_of(passport())
            a.find("1 / 2", role="progress bar")
            self.act(passport(), "Toggle")
            self.wait_state(passport, "CHECKED")
            a.find("2 / 2", role="progress bar", timeout=10)
            self.wait_file(lambda: "- [x] passport" in open(self.note_file(self.ids["checklist"]), encoding="utf-8").read(),
                           "the ticked item")
            self.no_ligatures("detail")

        self.step("detail: checklist items read checked or not, Toggle ticks one, progress follows", checklist_items)

        def back_focus():
            self.keys("Alt_L", "Left")
            a.find("New text note", timeout=10)
            deadline = time.monotonic() + 5
            while True:
                focus = self.focused()
                if focus is not None and focus.name.startswith("Packing, "):
                    break
                if time.monotonic() > deadline:
                    raise AssertionError("after Alt+Left the focus is on %r, not the card it came from"
                                         % (focus.name if focus else None))
                time.sleep(0.1)

        self.step("back: Alt+Left returns home, the focus on the card it came from", back_focus)

        def tab_order():
            self.act(a.find("Menu", role="push button"), "SetFocus")
            self.wait_state(lambda: a.find("Menu", role="push button"), "FOCUSED")
            seen = []
            for _ in range(14):
                self.keys("Tab")
                time.sleep(0.05)
                focus = self.focused()
                seen.append(focus.name if focus is not None else None)
            cards = [i for i, n in enumerate(seen) if n and n.startswith(("Garden plan, ", "Packing, ", "Reading list, "))]
            assert "Google Drive" in seen and "New text note" in seen and cards, seen
            assert seen.index("Search or ask") < seen.index("Google Drive") < cards[0], "the header first: %s" % seen
            assert max(cards) < seen.index("New text note"), "the capture bar after the list: %s" % seen
            assert all(seen), "every stop of Tab has a name: %s" % seen

        self.step("Tab follows the reading order: header, cards, capture bar", tab_order)

        def picture_pager():
            self.press_named("Sunset over the bay", leading=True)
            pager = a.find("Picture", role="push button", timeout=10)
            self.act(pager)
            a.find("Back", role="push button", timeout=10)
            self.hidden_behind(["Run a Skill"], "the picture viewer")
            self.press_named("Back")
            a.find("Run a Skill", timeout=10)
            self.press_named("Back")
            a.find("New text note", timeout=10)

        self.step("detail: the picture pager is named and Press opens the viewer", picture_pager)

        def sheet_hides_behind():
            self.press_named("Reading list", leading=True)
            a.find("Run a Skill", timeout=10)
            self.press_named("Share")
            a.find("Send to AI", role="push button", timeout=10)
            self.hidden_behind(["Edit", "Run a Skill", "Pin", "Archive"], "the share sheet")
            shares = a.find_all("Share", role="push button")
            assert len(shares) == 1, "only the sheet's own Share row is left: %d" % len(shares)
            self.keys("Escape")
            a.gone("Send to AI", role="push button")
            a.find("Edit", role="push button", timeout=5)
            self.press_named("Back")
            a.find("New text note", timeout=10)

        self.step("a sheet hides the screen behind it from the tree", sheet_hides_behind)

        def links_are_links():
            self.press_named("Reading list", leading=True)
            link = a.find("http://127.0.0.1:9/article", role="link", timeout=10)
            assert "Press" in actions_of(link), actions_of(link)
            self.act(link)
            self.wait_file(lambda: os.path.exists(self.opened) and "http://127.0.0.1:9/article\n" in open(self.opened).read(),
                           "the link opened by its Press action")
            self.press_named("Back")
            a.find("New text note", timeout=10)

        self.step("detail: a link in the note is a link, and Press opens its address", links_are_links)

        def drawer_hides_and_holds_tab():
            self.press_named("Menu")
            queue = a.find("Processing Queue", role="push button", timeout=10)
            models = a.find("On-device Models", role="push button")
            assert description_of(models) == "Gemini · Transcription", description_of(models)
            self.hidden_behind(["New text note", "Google Drive", "Search or ask"], "the drawer")
            assert not a.find_all("Garden plan", leading=True), "cards behind the drawer are out of the tree"
            self.no_ligatures("the drawer")
            drawer = self.ancestors(queue)
            for _ in range(12):
                self.keys("Tab")
                time.sleep(0.05)
            focus = self.focused()
            assert focus is not None, "Tab left nothing focused"
            inside = [n for n in self.ancestors(focus) if any(n == d for d in drawer[1:2])]
            assert inside, "Tab in the drawer went on to %r" % focus.name
            self.keys("Escape")
            a.gone("Processing Queue", role="push button")

        self.step("the open drawer hides the home screen, and Tab stays in it", drawer_hides_and_holds_tab)

        def drop_downs_named():
            self.press_named("Menu")
            self.press_named("On-device Models", timeout=10)
            a.find("On-device Models", role="dialog", timeout=10)
            self.press_named("Gemini", timeout=10)
            a.find("Gemini Nano Settings", role="dialog", timeout=10)
            for name in ("Release Stage", "Performance Preference"):
                box = a.find(name, role="combo box", timeout=5)
                assert description_of(box), "%s reads its value after its name" % name
            self.hidden_behind(["New text note"], "the settings dialog")
            self.press_named("Close", timeout=5)
            a.gone("Gemini Nano Settings", role="dialog")

        self.step("dialogs are named by their titles, drop-downs by what they choose", drop_downs_named)

        def drive_dialog_named():
            self.press_named("Google Drive")
            a.find("Google Drive", role="dialog", timeout=10)
            self.hidden_behind(["New text note", "Menu"], "the Google Drive dialog")
            self.keys("Escape")
            a.gone("Google Drive", role="dialog")
            a.find("New text note", timeout=10)

        self.step("the Google Drive dialog is named and hides the window behind it", drive_dialog_named)

        def trash_names():
            self.press_named("Garden plan", leading=True)
            self.press_named("Move to trash", timeout=10)
            a.find("New text note", timeout=10)
            self.press_named("Menu")
            self.press_named("Trash", timeout=10)
            card = a.find("Garden plan", leading=True, timeout=10)
            assert card.name.startswith("Garden plan, "), card.name
            restore = a.find("Restore: " + card.name, role="push button")
            a.find("Delete permanently: " + card.name, role="push button")
            self.act(restore)
            a.gone("Restore: " + card.name, role="push button", timeout=10)
            a.find("Trash is empty", contains=True, timeout=10)
            self.press_named("Back")
            a.find("Garden plan", leading=True, timeout=10)

        self.step("trash: the card is named, Restore and Delete permanently say which note", trash_names)

        def queue_screen():
            self.press_named("Menu")
            self.press_named("Processing Queue", timeout=10)
            a.find("Back", role="push button", timeout=10)
            deadline = time.monotonic() + 10
            while True:
                said = [n for _, n in self.shown_names()]
                if any("No pending processing tasks" in n for n in said) or any(", " in n for r, n in self.shown_names() if r == "push button" and n.startswith(("Tag", "Transcri", "Fetch", "Categor", "Analy", "Related", "Thumbnail"))):
                    break
                if time.monotonic() > deadline:
                    raise AssertionError("the queue shows neither its empty line nor named tasks: %s" % said)
                time.sleep(0.2)
            self.no_ligatures("the queue")
            self.press_named("Back")
            a.find("New text note", timeout=10)

        self.step("queue: its empty line or its task cards are read", queue_screen)

        def skills_cards():
            self.press_named("Menu")
            self.press_named("Skills", timeout=10)
            self.press_named("New Skill", timeout=10)
            a.find("New Skill", role="dialog", timeout=10)
            a.type_into(a.find("Skill name", role="text", timeout=5), "Packing Helper")
            self.press_named("Create")
            a.gone("New Skill", role="dialog", timeout=10)
            # A new skill opens in the editor; its configuration's output chips are one choice of several.
            self.press_named("Configure skill", timeout=10)
            a.find("Save", role="push button", timeout=10)
            self.hidden_behind(["Done", "Note text"], "the skill configuration sheet")
            radios = [acc for w in a.windows() for acc in __import__("atspi_driver").walk(w)
                      if acc.getRoleName() == "radio button"]
            assert radios, "the output chips are radio buttons"
            assert sum(1 for r in radios if self.state(r, "CHECKED")) == 1, "exactly one output is chosen"
            self.keys("Escape")
            a.gone("Save", role="push button", timeout=10)
            self.press_named("Done", timeout=10)
            card = a.find("Packing Helper", role="push button", timeout=10)
            assert "Press" in actions_of(card)
            a.find("Delete skill: Packing Helper", role="push button")
            self.no_ligatures("the skills screen")
            self.press_named("Back")
            a.find("New text note", timeout=10)

        self.step("skills: a skill card is a button, Delete skill says which", skills_cards)


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--inner":
        sys.exit(ScreenReaderSuite(sys.argv[2]).main())
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(window_suite.outer(sys.argv[1], __file__))
