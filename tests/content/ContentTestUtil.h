/*
 * Reads a named content fixture file whole, throwing when it cannot be opened.
 */
#pragma once

#include <QFile>
#include <QString>

#include <stdexcept>

inline QByteArray readFixture(const QString& name) {
    QFile f(QStringLiteral(LORELIGHT_FIXTURES "/content/") + name);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("missing fixture " + name.toStdString());
    return f.readAll();
}
