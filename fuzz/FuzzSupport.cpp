/*
 * Prepares a fuzz process once: an offscreen Qt application, a temporary directory exported as
 * LORELIGHT_HOME, and a console sink that drops lines; separately decodes bytes as UTF-8 and
 * reports whether they were valid.
 */
#include "FuzzSupport.h"

#include "platform/Console.h"

#include <QCoreApplication>
#include <QStringDecoder>
#include <QTemporaryDir>

namespace fuzz {
void initialize() {
    static bool done = false;
    if (done) return;
    done = true;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static auto* app = new QCoreApplication(argc, argv);
    Q_UNUSED(app);
    // Allocated and never freed, so the directory outlives every input.
    static auto* home = new QTemporaryDir();
    qputenv("LORELIGHT_HOME", home->path().toUtf8());
    // Millions of inputs would print millions of console lines.
    Console::setSink([](const QString&) {});
}

bool decodeUtf8(const QByteArray& bytes, QString* out) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    *out = decoder(bytes);
    // `out` is written even for invalid bytes; only the result says whether to use it.
    return !decoder.hasError();
}
} // namespace fuzz
