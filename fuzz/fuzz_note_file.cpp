// The note file reader: header, body, marked blocks and the recovery of damaged headers. A note that
// reads is written back and read again: what the writer makes of it must read as a note too.

#include "FuzzSupport.h"

#include "services/store/MarkdownStorageService.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::initialize();
    MarkdownStorageService::instance().ensureInitialized();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QString text;
    if (!fuzz::decodeUtf8(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)),
                          &text))
        return 0;
    auto& store = MarkdownStorageService::instance();
    const auto entry = store.entryFromMarkdown(text, QStringLiteral("fuzz-note.md"));
    if (!entry) return 0;
    const QString written = store.entryToMarkdown(*entry);
    QString why;
    const auto again = store.parseNote(written, QStringLiteral("fuzz-note.md"), &why);
    if (!again) {
        // The writer made a file its own reader refuses.
        std::fprintf(stderr, "refused (%s):\n%s\n", why.toUtf8().constData(), written.toUtf8().constData());
        std::abort();
    }
    return 0;
}
