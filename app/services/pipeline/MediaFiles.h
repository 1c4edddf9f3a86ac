#pragma once
// Small file and address helpers the note operations share: the web addresses in a note's text and
// the deletion of media files, which never reaches outside the media folders whatever path a note
// file names.

#include <QString>
#include <QStringList>

namespace MediaFiles {
// Web addresses in the text, each once, in order of first appearance.
QStringList extractUrls(const QString& text);
bool containsUrls(const QString& text);

// "<image name without its last extension>_400.jpg"
QString thumbnailNameFor(const QString& imagePathOrName);
QString thumbnailPathFor(const QString& thumbnailsDir, const QString& imagePathOrName);

// Deletes `path` (a bare name counts as a file of `folder`) when it is a file directly inside
// `folder`; anything else is left alone with a console line. Never throws.
void deleteInside(const QString& folder, const QString& path);
// Whether `path` names a file directly inside `folder`.
bool isDirectlyInside(const QString& folder, const QString& path);
} // namespace MediaFiles
