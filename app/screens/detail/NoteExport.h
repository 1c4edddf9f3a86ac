#pragma once
// What the detail screen hands outside the app: the note's title (share subject and export title),
// the structured document meant for an AI assistant, and the media files a share may carry.

#include "models/Entry.h"

#include <QString>
#include <QStringList>

namespace NoteExport {
// The first line's heading text, else its first 80 characters, else a name for the note's kind.
QString entryTitle(const Entry& entry);

// The "Send to AI" document: a JSON object with fixed key order, indented by two spaces.
QString buildAiBlob(const Entry& entry);

// Of `paths` (bare names count as files of `folder`), those that exist and resolve, after following
// links, to a file inside `folder`, as their resolved paths in the given order. A note file can name
// any path; only the app's own media may leave through a share.
QStringList filesInside(const QString& folder, const QStringList& paths);
} // namespace NoteExport
