#pragma once
// Helpers the plug-ins' own dialogs share.

#include <QCoroTask>
#include <QString>

class QDialog;
class QWidget;

// The window the plug-ins' dialogs open over: the main window the active window belongs to (never a
// popup or another dialog, which may be closing), or none.
QWidget* dialogParent();

// Opens `dialog` (with open(), never exec()) and answers its result once it has finished, or
// Rejected when it is destroyed first. The dialog must not delete itself on close: the awaiting
// coroutine resumes on a context that outlives it, and the caller deletes the dialog once it has read
// what it needs.
QCoro::Task<int> openAndAwait(QDialog* dialog);

// Why the file at `path` cannot be added as a picture (it cannot be read, is too large, or is not a
// picture this build can show), or empty when it can. Reads only the file's header; safe on any thread.
QString pictureProblem(const QString& path);

// The largest picture file accepted.
inline constexpr qint64 kMaxPictureBytes = 100LL * 1024 * 1024;
