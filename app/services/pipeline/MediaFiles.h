#pragma once
// Small file helpers the note operations share: thumbnail paths and the deletion of media files,
// which never reaches outside the media folders whatever path a note file names.

#include <QString>
#include <QStringList>

namespace MediaFiles {
// The image's thumbnail (ImageData::thumbnailNameFor) in `thumbnailsDir`.
QString thumbnailPathFor(const QString& thumbnailsDir, const QString& imagePathOrName);

// Deletes `path` (a bare name counts as a file of `folder`) when it is a file directly inside
// `folder`; anything else is left alone with a console line. Never throws.
void deleteInside(const QString& folder, const QString& path);
// Whether `path` names a file directly inside `folder`.
bool isDirectlyInside(const QString& folder, const QString& path);
} // namespace MediaFiles
