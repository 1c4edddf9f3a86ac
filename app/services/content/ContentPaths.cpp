/*
 * Builds the images path under the documents folder and asks the note store for the thumbnails
 * folder.
 */
#include "ContentPaths.h"

#include "platform/AppPaths.h"
#include "services/store/MarkdownStorageService.h"

namespace ContentPaths {
QString imagesDir() {
    return AppPaths::documentsDir() + QStringLiteral("/images");
}
QString thumbnailsDir() {
    return MarkdownStorageService::instance().thumbnailsDir();
}
} // namespace ContentPaths
