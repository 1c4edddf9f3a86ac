// A fetched page: title, description, the removal of page furniture, the choice of the main element
// and its conversion to Markdown.

#include "FuzzSupport.h"

#include "services/content/LinkContentService.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QString html;
    if (!fuzz::decodeUtf8(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)),
                          &html))
        return 0;
    (void)LinkContentService::extractPage(html);
    return 0;
}
