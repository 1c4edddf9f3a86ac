/*
 * Sends lines to this thread's innermost live capture, else the console; nested captures restore
 * their outer one when destroyed.
 */
#include "NoteConsole.h"

#include "platform/Console.h"

namespace {
thread_local NoteConsole::Capture* tCapture = nullptr;
} // namespace

void NoteConsole::print(const QString& line) {
    if (tCapture)
        tCapture->m_lines.append(line);
    else
        Console::print(line);
}

// Captures must end in reverse order of creation on their thread, or tCapture is left pointing at
// a destroyed one.
NoteConsole::Capture::Capture()
    : m_outer(std::exchange(tCapture, this)) {}

NoteConsole::Capture::~Capture() {
    tCapture = m_outer;
}
