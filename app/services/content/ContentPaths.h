#pragma once
// Folders of the documents folder that the content services write into.

#include <QString>

namespace ContentPaths {
// "<documents folder>/images": where picked pictures are copied.
QString imagesDir();
// The note store's thumbnails folder; throws std::logic_error before the store is initialised.
QString thumbnailsDir();
} // namespace ContentPaths
