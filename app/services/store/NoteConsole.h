#pragma once
// NoteConsole: the console lines of reading note files. Files are read on worker threads, where
// lines go to the capture of that thread; the event loop prints them afterwards, file by file in
// listing order, so the console reads as if the files had been read one after another.

#include <QString>
#include <QStringList>

#include <utility>

namespace NoteConsole {
// To this thread's innermost capture when one is alive, else straight to the console.
void print(const QString& line);

class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    QStringList take() { return std::exchange(m_lines, {}); }

private:
    friend void print(const QString& line);
    QStringList m_lines;
    Capture* m_outer;
};
} // namespace NoteConsole
