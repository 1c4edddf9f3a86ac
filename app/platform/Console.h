#pragma once
// The debug console. Every console-only line of the application goes through here so tests can
// capture and assert on it.

#include <QString>
#include <QStringList>

#include <functional>

class Console {
public:
    using Sink = std::function<void(const QString& line)>;

    static void print(const QString& line);
    // Replaces the sink (stderr by default); returns the previous one.
    static Sink setSink(Sink sink);
    static void resetSink();
};

// Collects console lines while alive, restoring the previous sink afterwards.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    const QStringList& lines() const { return m_lines; }
    bool contains(const QString& needle) const;
    void clear() { m_lines.clear(); }

private:
    QStringList m_lines;
    Console::Sink m_previous;
};
