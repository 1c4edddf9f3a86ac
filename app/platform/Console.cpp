#include "Console.h"

#include <cstdio>

namespace {
void toStderr(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
}
Console::Sink& current() {
    static Console::Sink sink = toStderr;
    return sink;
}
} // namespace

void Console::print(const QString& line) {
    current()(line);
}

Console::Sink Console::setSink(Sink sink) {
    Sink previous = std::move(current());
    current() = sink ? std::move(sink) : Sink(toStderr);
    return previous;
}

void Console::resetSink() {
    current() = toStderr;
}

ConsoleCapture::ConsoleCapture() {
    m_previous = Console::setSink([this](const QString& line) { m_lines.append(line); });
}

ConsoleCapture::~ConsoleCapture() {
    Console::setSink(std::move(m_previous));
}

bool ConsoleCapture::contains(const QString& needle) const {
    for (const QString& l : m_lines)
        if (l.contains(needle)) return true;
    return false;
}
