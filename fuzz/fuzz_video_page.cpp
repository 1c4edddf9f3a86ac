// The video site's readers: the player data embedded in a watch page, the caption track choice and
// the caption document. They may refuse a field of the wrong kind by throwing, as their callers
// expect; anything else a page can do to them is a fault.

#include "FuzzSupport.h"

#include "services/content/YouTubeService.h"

#include <stdexcept>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QString text;
    if (!fuzz::decodeUtf8(bytes, &text)) return 0;
    try {
        (void)YouTubeService::parseWatchPage(text);
    } catch (const std::exception&) {
    }
    try {
        (void)YouTubeService::parseTranscript(text);
    } catch (const std::exception&) {
    }
    const auto player =
        nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!player.is_discarded()) {
        try {
            (void)YouTubeService::chooseCaptionsUrl(player);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
