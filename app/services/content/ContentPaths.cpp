#include "ContentPaths.h"

#include "platform/AppPaths.h"

namespace ContentPaths {
QString imagesDir() {
    return AppPaths::documentsDir() + QStringLiteral("/images");
}
QString thumbnailsDir() {
    return AppPaths::documentsDir() + QStringLiteral("/.thumbnails");
}
} // namespace ContentPaths
