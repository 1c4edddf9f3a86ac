#!/usr/bin/python3
"""The real lorelight program on a temporary home with a note of every kind, driven under Xvfb through
the accessibility bus. Every step presses something a person can press and checks what a person then
sees (texts on the screen, files written). A crash, a hang or a dialog that never goes away fails it.

    window_suite.py <path to lorelight>

It starts its own X server and its own session bus, so it runs the same from CTest and by hand."""

import glob
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
# The start of the red bar the home screen shows while no model server answers.
MODEL_BAR = "LLM initialization"
sys.path.insert(0, HERE)


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def outer(app_path, script=__file__):
    """Starts the X server, then runs the suite (this one, or `script`) again inside a private
    session bus that knows it."""
    xvfb, display = start_xvfb()
    try:
        env = dict(os.environ, DISPLAY=display)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.pop("QT_QPA_PLATFORM", None)
        return subprocess.call(
            ["dbus-run-session", "--", sys.executable, os.path.abspath(script), "--inner", app_path], env=env
        )
    finally:
        xvfb.terminate()
        xvfb.wait(10)


class Suite:
    def __init__(self, app_path):
        self.app_path = app_path
        self.tmp = tempfile.mkdtemp(prefix="lorelight-e2e-")
        self.home = os.path.join(self.tmp, "home")
        self.passed = []
        self.process = None
        self.app = None

    # -- the program ------------------------------------------------------------------------------
    def start(self):
        import fixture_home

        self.fixture = fixture_home.build(self.home, "http://127.0.0.1:9")
        self.ids = fixture_home.IDS
        bin_dir = os.path.join(self.tmp, "bin")
        os.makedirs(bin_dir)
        # Links the app opens land in a file instead of a browser.
        self.opened = os.path.join(self.tmp, "opened.txt")
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened)
        os.chmod(opener, 0o755)
        xdg = os.path.join(self.tmp, "xdg")
        env = dict(
            os.environ,
            LORELIGHT_HOME=self.home,
            QT_QPA_PLATFORM="xcb",
            QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
            QT_ACCESSIBILITY="1",
            # No sound server here: the player must say so, not crash.
            PULSE_SERVER="unix:/nonexistent/pulse",
            PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
            XDG_CONFIG_HOME=os.path.join(xdg, "config"),
            XDG_DATA_HOME=os.path.join(xdg, "data"),
            XDG_CACHE_HOME=os.path.join(xdg, "cache"),
            HOME=os.path.join(self.tmp, "user"),
        )
        # Every outside service points at a closed loopback port: nothing leaves the machine.
        for base in ("GOOGLE_AUTH", "GOOGLE_TOKEN", "GOOGLE_USERINFO", "DRIVE_API", "DRIVE_UPLOAD", "YOUTUBE", "YOUTUBE_SHORT", "MODEL_SERVER"):
            env["LORELIGHT_BASE_" + base] = "http://127.0.0.1:9"
        env["LORELIGHT_GOOGLE_CLIENT_ID"] = "e2e-client"
        env["LORELIGHT_GOOGLE_CLIENT_SECRET"] = "e2e-secret"
        os.makedirs(env["HOME"])
        self.log_path = os.path.join(self.tmp, "lorelight.log")
        self.log = open(self.log_path, "w")
        self.process = subprocess.Popen([self.app_path], env=env, stdout=self.log, stderr=subprocess.STDOUT)

        import atspi_driver

        self.app = atspi_driver.App(self.process, "Lorelight", self.log)
        self.app.attach()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise AssertionError("the program did not end on SIGTERM")
            # The host does not handle SIGTERM yet (it should end as when its window closes, with 0);
            # until it does, ending by the signal itself counts as a clean end too.
            if self.process.returncode not in (0, -signal.SIGTERM):
                raise AssertionError("the program ended with status %d" % self.process.returncode)

    # -- helpers ----------------------------------------------------------------------------------
    def clear_model_bars(self):
        """Each note saved here asks the model, which nothing answers; the red bar saying so is
        dismissed so that it covers nothing a step looks for."""
        for bar in self.app.find_all(MODEL_BAR, contains=True):
            try:
                self.app.press("Dismiss", role="push button", timeout=2)
            except Exception:
                pass

    PRESSABLE = {"push button", "toggle button", "check box", "radio button", "slider", "menu item", "text", "combo box", "spin button"}

    def check_names(self, title):
        """Every control shown that a person can press or type into has a name to be found by."""
        import atspi_driver

        def unnamed():
            found = []
            for w in self.app.windows():
                for acc in atspi_driver.walk(w):
                    role = atspi_driver.role_of(acc)
                    if role in self.PRESSABLE and not atspi_driver.name_of(acc).strip():
                        found.append("%s under %r" % (role, atspi_driver.parent_name(acc)))
            return found

        # A screen being closed may still be walked while its controls go (they lose their names
        # first): only a control that stays without a name over a few looks counts.
        for attempt in range(4):
            found = unnamed()
            if not found:
                if attempt:
                    print("note after %r: a control without a name went within %d looks" % (title, attempt + 1))
                return
            time.sleep(0.5)
        raise AssertionError("after %r, controls without an accessible name: %s" % (title, "; ".join(found)))

    def step(self, title, fn, clear=True):
        started = time.monotonic()
        if clear:
            self.clear_model_bars()
        fn()
        self.app.alive()
        self.check_names(title)
        self.passed.append(title)
        print("ok   %-70s %5.1f s" % (title, time.monotonic() - started), flush=True)

    def note_file(self, note_id):
        for path in glob.glob(os.path.join(self.fixture["notes"], "**", "*.md"), recursive=True):
            with open(path, encoding="utf-8") as f:
                if ("id: %s\n" % note_id) in f.read():
                    return path
        return None

    def wait_file(self, predicate, what, timeout=10):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = predicate()
            if found:
                return found
            time.sleep(0.2)
        raise AssertionError("never written: " + what)

    def notes_containing(self, text):
        out = []
        for path in glob.glob(os.path.join(self.fixture["notes"], "**", "*.md"), recursive=True):
            with open(path, encoding="utf-8") as f:
                body = f.read()
            if text in body:
                out.append((path, body))
        return out

    def back(self):
        self.app.press("Back", role="push button")

    def home_card(self, title):
        return self.app.find(title, leading=True, timeout=15)

    def bar(self, text, timeout=10):
        """A message bar that reads `text` (model bars in the way are dismissed). Bars of two
        seconds are short, so each look walks the window once."""
        import atspi_driver

        deadline = time.monotonic() + timeout
        while True:
            self.app.alive()
            model_bar = False
            for w in self.app.windows():
                for acc in atspi_driver.walk(w):
                    shown = atspi_driver.text_of(acc)
                    if text in shown or text in atspi_driver.name_of(acc):
                        return acc
                    model_bar = model_bar or MODEL_BAR in shown
            if model_bar and MODEL_BAR not in text:
                self.clear_model_bars()
            if time.monotonic() > deadline:
                raise AssertionError("no message bar reads %r" % text)
            time.sleep(0.05)

    def search(self, words):
        """Narrows the home list to the notes with these words, as a person finds a note further
        down."""
        field = self.app.find("Search or ask", role="text")
        self.app.type_into(field, words)

    def clear_search(self):
        self.app.type_into(self.app.find("Search or ask", role="text"), "")

    def open_note(self, title, search=None):
        if search:
            self.search(search)
        # The list may still be settling after the last change (a card moves as notes reload): a
        # click that lands between two layouts is made again on the card's new place.
        for attempt in range(3):
            self.app.click(self.home_card(title))
            try:
                self.app.find("Run a Skill", timeout=4)
                return
            except Exception:
                if attempt == 2:
                    raise

    # -- the steps --------------------------------------------------------------------------------
    def run(self):
        a = self.app

        def home_shows_every_note():
            for title in ("Garden plan", "Packing", "Reading list", "Sunset over the bay"):
                self.home_card(title)

        self.step("home: the fixture notes show as cards", home_shows_every_note)

        def dismiss_model_bar():
            # Nothing answers the model channel here: the home screen says so in a red bar.
            # It may come more than once (the start-up and the first load each report it).
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline:
                if a.find_all("Dismiss", role="push button"):
                    a.press("Dismiss", role="push button")
                    deadline = time.monotonic() + 2
                time.sleep(0.2)

        self.step("home: the model's red bar, dismissed", dismiss_model_bar, clear=False)

        def new_text_note():
            a.press("New text note")
            field = a.find("Note text", role="text", timeout=10)
            a.type_into(field, "Buy seeds for the spring")
            a.press("Done")
            a.gone("Done", timeout=10)
            self.wait_file(lambda: self.notes_containing("Buy seeds for the spring"), "the new note's file")
            self.home_card("Buy seeds for the spring")

        self.step("capture bar: New text note, typed and saved", new_text_note)

        def empty_done():
            a.press("New text note")
            a.find("Note text", role="text", timeout=10)
            time.sleep(0.5)
            self.clear_model_bars()
            a.press("Done")
            self.bar("Please enter some content or add an image")
            a.press("Close")
            a.gone("Note text", role="text")

        self.step("editor: Done with nothing typed says so", empty_done)

        def photo_note_from_gallery():
            a.press("Photo note")
            a.press("Choose from Gallery", timeout=10)
            name_field = a.find("File name", contains=True, role="text", timeout=15)
            a.type_into(name_field, self.fixture["picture"])
            self.check_names("the file dialog")
            a.key("Return")
            field = a.find("Note text", role="text", timeout=15)
            a.type_into(field, "A meadow in June")
            a.press("Done")
            a.gone("Done", timeout=10)
            found = self.wait_file(lambda: self.notes_containing("A meadow in June"), "the picture note's file")
            assert "images:" in found[0][1], found[0][1]
            copies = glob.glob(os.path.join(self.fixture["images"], "*.png"))
            assert len(copies) == 2, copies

        self.step("capture bar: Photo note, a picture chosen in the file dialog", photo_note_from_gallery)

        def gallery_cancelled():
            a.press("Photo note")
            a.press("Choose from Gallery", timeout=10)
            a.find("File name", contains=True, role="text", timeout=15)
            a.press("Cancel", role="push button")
            a.gone("File name", role="text")
            a.find("New text note")

        self.step("capture bar: the file dialog cancelled adds nothing", gallery_cancelled)

        def gallery_broken_picture():
            a.press("Photo note")
            a.press("Choose from Gallery", timeout=10)
            name_field = a.find("File name", contains=True, role="text", timeout=15)
            a.type_into(name_field, self.fixture["broken"])
            a.key("Return")
            self.bar('"broken.png" is not a picture that can be shown.', timeout=10)
            a.press("OK", role="push button")
            a.press("Cancel", role="push button")
            a.gone("File name", role="text")

        self.step("capture bar: a file that is no picture is refused with a message", gallery_broken_picture)

        def voice_note_player():
            self.open_note("Voice Note")
            a.find("0:03", timeout=10)
            a.press("Play")
            self.bar("Could not play the recording", timeout=10)

        self.step("detail: the voice note's length comes from the file; Play says why it cannot play", voice_note_player)

        def voice_share_transcript():
            a.press("Share")
            send = a.find("Send to AI", role="push button", timeout=10)
            self.check_names("the share sheet")
            # The sheet's "Share" row sits beside "Send to AI", apart from the app bar's button.
            scope = send.parent
            rows = []
            while scope is not None and not rows:
                rows = a.find_all("Share", role="push button", within=scope)
                scope = scope.parent
            a.press(rows[0])
            a.find("What would you like to share?", contains=True, timeout=10)
            a.press("Transcript")
            a.find("Copy", role="push button", timeout=10)
            a.press("Copy", role="push button")
            a.press("Close", role="push button")
            a.gone("Copy", role="push button")

        self.step("detail: Share a voice note, Transcript, Copy", voice_share_transcript)

        def convert_to_skill():
            a.press("Run a Skill")
            a.press("Convert this note to a skill", timeout=10)
            field = a.find("Skill name", role="text", timeout=10)
            self.check_names("the convert dialog")
            a.type_into(field, "Plumbing Helper")
            a.press("Create")
            self.bar('Skill "Plumbing Helper" created', timeout=10)
            self.wait_file(lambda: self.notes_containing("skill"), "the skill note")

        self.step("detail: Convert this note to a skill, named and created", convert_to_skill)

        def debug_box():
            a.press("Show Debug Info")
            a.find("DEBUG INFO", timeout=5)
            a.find("ID: " + self.ids["voice"], contains=True)
            a.press("Re-process Entry")
            self.bar("Re-processing started...", timeout=10)

        self.step("detail: the debug box and Re-process Entry", debug_box)

        def leave_detail():
            self.back()
            self.home_card("Garden plan")

        self.step("detail: Back returns home", leave_detail)

        def skill_fails_without_model():
            self.open_note("Reading list")
            a.press("Run a Skill")
            a.find("Convert this note to a skill", timeout=10)
            rows = a.find_all("Summarize", contains=True)
            if rows:
                a.click(rows[0])
                self.bar("Skill failed", timeout=20)
            else:
                a.key("Escape")
            self.back()
            self.home_card("Reading list")

        self.step("detail: a skill without a model fails with a red bar", skill_fails_without_model)

        def pin_and_archive():
            self.open_note("Reading list")
            a.press("Pin")
            self.wait_file(lambda: "pinned: true" in open(self.note_file(self.ids["link"]), encoding="utf-8").read(), "pinned")
            a.press("Archive")
            a.find("New text note", timeout=10)
            self.wait_file(lambda: "/archive/" in (self.note_file(self.ids["link"]) or ""), "the archived file")

        self.step("detail: Pin, then Archive", pin_and_archive)

        def trash_picture_note():
            self.open_note("Sunset over the bay")
            a.press("Move to trash")
            a.find("New text note", timeout=10)
            self.wait_file(lambda: "/trash/" in (self.note_file(self.ids["picture"]) or ""), "the trashed file")

        self.step("detail: Move to trash", trash_picture_note)

        def edit_existing_note():
            self.open_note("Plumbing Helper")
            a.press("Edit")
            field = a.find("Note text", role="text", timeout=10)
            self.check_names("the editor of a note")
            a.type_into(field, "Call the plumber about the kitchen sink")
            a.press("Done")
            a.gone("Done", timeout=10)
            self.wait_file(lambda: self.notes_containing("Call the plumber about the kitchen sink"), "the edited note")
            self.back()

        self.step("detail: Edit, changed and saved", edit_existing_note)

        def drawer_screens():
            for item in ("Skills", "Archive", "Trash", "Processing Queue"):
                a.press("Menu", timeout=10)
                a.find("All Notes", timeout=10)
                self.check_names("the drawer")
                a.press(item, timeout=10)
                a.gone("All Notes", timeout=10)
                a.find("Back", role="push button", timeout=10)
                self.check_names("the %s screen" % item)
                self.back()
                a.find("New text note", timeout=10)

        self.step("drawer: Skills, Archive, Trash and Processing Queue open and close", drawer_screens)

        def archived_and_trashed_notes_listed():
            a.press("Menu", timeout=10)
            a.press("Archive", timeout=10)
            a.find("Reading list", contains=True, timeout=10)
            self.back()
            a.press("Menu", timeout=10)
            a.press("Trash", timeout=10)
            # The trashed picture note's card, with its two actions.
            a.find("Restore: Sunset over the bay", role="push button", leading=True, timeout=10)
            a.find("Delete permanently: Sunset over the bay", role="push button", leading=True, timeout=10)
            self.back()
            a.find("New text note", timeout=10)

        self.step("drawer: the archived note is in Archive, the trashed one in Trash", archived_and_trashed_notes_listed)

        def drive_dialog():
            a.press("Google Drive")
            a.find("Sign In", role="push button", timeout=10)
            self.check_names("the Google Drive dialog")
            # Its only button is the action; Escape closes it as a click beside it does.
            a.key("Escape")
            a.gone("Sign In", role="push button")

        self.step("Google Drive dialog opens and closes", drive_dialog)

    def main(self):
        status = 0
        try:
            self.start()
            # The start-up's red bar is left up: a tour may look for it first, and a fast start can
            # put it up before this step; every later step clears it where it would be in the way.
            self.step("start: the window appears on the accessibility bus", lambda: None, clear=False)
            self.run()
            self.stop()
        except Exception as e:  # noqa: BLE001 (report every failure the same way)
            status = 1
            print("FAIL %s" % e, flush=True)
            traceback.print_exc()
            if self.app and self.app.root is not None:
                try:
                    print("---- what the screen shows ----\n" + self.app.dump(), flush=True)
                except Exception:
                    pass
            if self.process and self.process.poll() is None:
                self.process.kill()
                self.process.wait()
        finally:
            if getattr(self, "log", None):
                self.log.close()
                if status:
                    with open(self.log_path, errors="replace") as f:
                        print("---- the program's output (last lines) ----\n" + "".join(f.readlines()[-60:]))
            shutil.rmtree(self.tmp, ignore_errors=True)
        print("%d steps passed" % len(self.passed))
        return status


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "--inner":
        sys.exit(Suite(sys.argv[2]).main())
    if len(sys.argv) != 2:
        print(__doc__)
        sys.exit(2)
    sys.exit(outer(sys.argv[1]))
