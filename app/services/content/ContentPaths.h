#pragma once
// Folders of the documents folder that the content services write into.

#include <QString>

namespace ContentPaths {
// "<documents folder>/images": where picked pictures are copied.
QString imagesDir();
// "<documents folder>/.thumbnails": the note store's thumbnails folder.
QString thumbnailsDir();
} // namespace ContentPaths
