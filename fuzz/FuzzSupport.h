#pragma once
// What every fuzz target needs before its first input: a Qt application object (the services use
// the event loop and Qt's text codecs) and a private, throw-away home so nothing real is touched.

#include <QByteArray>
#include <QString>

namespace fuzz {
// Called from LLVMFuzzerInitialize; idempotent.
void initialize();
// Decodes as the app's readers do: nothing when the bytes are not UTF-8.
bool decodeUtf8(const QByteArray& bytes, QString* out);
} // namespace fuzz
