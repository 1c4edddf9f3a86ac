"""A temporary LORELIGHT_HOME with one note of every kind, written as note files the way the app
writes them: a text note, a checklist, a picture note, a voice note with its recording and
transcript, and a link note."""

import os
import struct
import zlib

IDS = {
    "text": "e2e-text-0001",
    "checklist": "e2e-check-0002",
    "picture": "e2e-picture-0003",
    "voice": "e2e-voice-0004",
    "link": "e2e-link-0005",
}


def png(width, height, rgb):
    """A small PNG of one colour, written without any image library."""
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
        + chunk(b"IDAT", zlib.compress(raw))
        + chunk(b"IEND", b"")
    )


def wav(seconds, rate=8000):
    """Silence, mono 16-bit PCM."""
    data = b"\x00\x00" * rate * seconds
    return (
        b"RIFF"
        + struct.pack("<I", 36 + len(data))
        + b"WAVEfmt "
        + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
        + b"data"
        + struct.pack("<I", len(data))
        + data
    )


def note(note_id, body, day, extra_header="", app_block="", blocks=""):
    return (
        "---\n"
        f"id: {note_id}\n"
        f"createdAt: 2025-06-{day:02d}T09:00:00.000\n"
        f"updatedAt: 2025-06-{day:02d}T09:00:00.000\n"
        "\n"
        "pinned: false\n"
        "archived: false\n"
        "\n"
        f"{extra_header}"
        "\n"
        f"{app_block}"
        "---\n"
        "\n"
        f"{body}{blocks}"
    )


def build(home, link_base):
    docs = os.path.join(home, "Documents")
    notes = os.path.join(docs, "notes")
    for d in ("notes", "images", "audio"):
        os.makedirs(os.path.join(docs, d), exist_ok=True)
    with open(os.path.join(docs, "images", "sunset.png"), "wb") as f:
        f.write(png(64, 48, (230, 120, 40)))
    with open(os.path.join(docs, "audio", "memo.wav"), "wb") as f:
        f.write(wav(3))

    files = {
        "garden-plan.md": note(IDS["text"], "# Garden plan\n\nPlant tomatoes along the fence.", 1),
        "packing.md": note(IDS["checklist"], "# Packing\n\n- [ ] passport\n- [x] tickets", 2),
        "sunset.md": note(IDS["picture"], "Sunset over the bay", 3, extra_header="images:\n  - sunset.png\n"),
        "memo.md": note(
            IDS["voice"],
            "",
            4,
            extra_header="audio: memo.wav\n",
            app_block="_app:\n  deleted: false\n  audioDuration: 42\n",
            blocks=(
                "\n<!-- lorelight:transcription -->\ncall the plumber about the sink\n<!-- /lorelight:transcription -->\n"
                "\n<!-- lorelight:formatted_transcript -->\nCall the plumber about the sink.\n"
                "<!-- /lorelight:formatted_transcript -->\n"
            ),
        ),
        "reading.md": note(
            IDS["link"],
            f"# Reading list\n\nAn article worth keeping: {link_base}/article",
            5,
            extra_header=f'links:\n  - url: "{link_base}/article"\n    title: "A local article"\n',
            app_block=f'_app:\n  deleted: false\n  linkMeta:\n    - url: "{link_base}/article"\n      fetchedAt: 2025-06-05T09:00:00.000\n',
            blocks="\n\n<!-- lorelight:fetched-start -->\nThe article's fetched text.\n<!-- lorelight:fetched-end -->\n",
        ),
    }
    for name, text in files.items():
        with open(os.path.join(notes, name), "w", encoding="utf-8") as f:
            f.write(text)

    # A picture for the file dialog, outside the app's folders.
    pick_dir = os.path.join(home, "pictures")
    os.makedirs(pick_dir, exist_ok=True)
    picture = os.path.join(pick_dir, "meadow.png")
    with open(picture, "wb") as f:
        f.write(png(80, 60, (60, 160, 90)))
    broken = os.path.join(pick_dir, "broken.png")
    with open(broken, "wb") as f:
        f.write(b"this is not a picture")
    return {"notes": notes, "images": os.path.join(docs, "images"), "picture": picture, "broken": broken}
