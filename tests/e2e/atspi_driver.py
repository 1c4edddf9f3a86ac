"""Drives a running Qt program through the accessibility bus, as a screen reader and a person would:
controls are found by their accessible name and role, pressed through their action or clicked at
their place on the screen, and text goes in through the editable-text interface or as key presses."""

import time

import pyatspi


class StepFailed(Exception):
    pass


def _children(acc):
    try:
        count = acc.childCount
    except Exception:
        return []
    out = []
    for i in range(count):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            child = None
        if child is not None:
            out.append(child)
    return out


def _showing(acc):
    try:
        states = acc.getState()
        return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
    except Exception:
        return False


def walk(root, only_showing=True, limit=20000):
    """Every object under root, breadth first; hidden subtrees are skipped."""
    queue = [root]
    seen = 0
    while queue and seen < limit:
        acc = queue.pop(0)
        seen += 1
        yield acc
        for child in _children(acc):
            if not only_showing or _showing(child):
                queue.append(child)


def name_of(acc):
    try:
        return acc.name or ""
    except Exception:
        return ""


def parent_name(acc):
    # The control may go while the tree is walked; it then has no parent to name.
    try:
        return name_of(acc.parent)
    except Exception:
        return ""


def role_of(acc):
    try:
        return acc.getRoleName()
    except Exception:
        return ""


def text_of(acc):
    """What a screen reader reads for the object: its text if it has some, else its name."""
    try:
        t = acc.queryText()
        return t.getText(0, t.characterCount)
    except Exception:
        return name_of(acc)


class App:
    def __init__(self, process, app_name, log):
        self.process = process
        self.app_name = app_name
        self.log = log
        self.root = None

    def alive(self):
        if self.process.poll() is not None:
            raise StepFailed("the program ended (exit status %s)" % self.process.returncode)

    def attach(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.alive()
            desktop = pyatspi.Registry.getDesktop(0)
            for app in _children(desktop):
                if name_of(app) == self.app_name:
                    self.root = app
                    return
            time.sleep(0.3)
        raise StepFailed("the program never appeared on the accessibility bus")

    def windows(self):
        return [w for w in _children(self.root) if _showing(w)]

    def _matches(self, acc, name, role, contains, leading=False):
        n = name_of(acc)
        if role and role_of(acc) != role:
            return False
        if contains:
            return name in n or name in text_of(acc)
        # A card's name starts with its title and goes on with its date ("Packing, Jun 2").
        return n == name or (leading and n.startswith(name + ", "))

    def find_all(self, name, role=None, contains=False, within=None, leading=False):
        found = []
        roots = [within] if within is not None else self.windows()
        for r in roots:
            for acc in walk(r):
                if self._matches(acc, name, role, contains, leading):
                    found.append(acc)
        return found

    def find(self, name, role=None, contains=False, within=None, timeout=10, leading=False):
        deadline = time.monotonic() + timeout
        while True:
            self.alive()
            found = self.find_all(name, role, contains, within, leading)
            if found:
                return found[0]
            if time.monotonic() > deadline:
                raise StepFailed("nothing named %r%s is shown" % (name, " (%s)" % role if role else ""))
            time.sleep(0.15)

    def gone(self, name, role=None, contains=False, timeout=10):
        deadline = time.monotonic() + timeout
        while self.find_all(name, role, contains):
            self.alive()
            if time.monotonic() > deadline:
                raise StepFailed("%r is still shown" % name)
            time.sleep(0.15)

    def press(self, acc_or_name, role=None, within=None, timeout=10):
        acc = acc_or_name if not isinstance(acc_or_name, str) else self.find(acc_or_name, role, within=within, timeout=timeout)
        try:
            action = acc.queryAction()
            for i in range(action.nActions):
                if action.getName(i).lower() in ("press", "click", "activate", "toggle"):
                    action.doAction(i)
                    return acc
        except NotImplementedError:
            pass
        self.click(acc)
        return acc

    def click(self, acc, button=1):
        ext = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        if ext.width <= 0 or ext.height <= 0:
            raise StepFailed("%r has no place on the screen" % name_of(acc))
        x, y = ext.x + ext.width // 2, ext.y + ext.height // 2
        pyatspi.Registry.generateMouseEvent(x, y, "b%dc" % button)
        return acc

    def type_into(self, acc, text):
        """Puts the text into a field through its editable-text interface, as a screen reader's
        typing echo would see it."""
        editable = acc.queryEditableText()
        editable.setTextContents(text)

    KEYSYMS = {"Return": 0xFF0D, "Escape": 0xFF1B, "Tab": 0xFF09, "BackSpace": 0xFF08}

    def key(self, name):
        pyatspi.Registry.generateKeyboardEvent(self.KEYSYMS[name], None, pyatspi.KEY_SYM)

    def dump(self, limit=400):
        lines = []
        for w in self.windows():
            for acc in walk(w, limit=limit):
                lines.append("%s %r %r" % (role_of(acc), name_of(acc), text_of(acc)[:60]))
        return "\n".join(lines)
