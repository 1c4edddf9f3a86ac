/*
 * Holds the process-wide sink for failures of detached work, falls back to a console line when no
 * sink is set, and turns a caught exception into its report text.
 */
#include "Async.h"

#include "Console.h"

namespace {
DetachFailureSink& sink() {
    static DetachFailureSink s;
    return s;
}
} // namespace

void setDetachFailureSink(DetachFailureSink s) {
    sink() = std::move(s);
}

// An empty sink, including one replaced by an empty function, falls back to the console message.
void reportDetachFailure(const QString& tag, const QString& error) {
    if (sink()) {
        sink()(tag, error);
        return;
    }
    Console::print(QStringLiteral("[%1] background work failed: %2").arg(tag, error));
}

// Rethrows the exception to find its type: only std::exception subclasses give their what(), and
// anything else is reported generically.
QString describeException(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return QString::fromUtf8(ex.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
