#include "Host.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The end of a desktop session sends SIGTERM. It is taken as a close of the window, so the program
// ends the way it does when the person closes it. The handler only writes a byte to a pipe; the
// event loop reads it and does the rest.
int termPipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(termPipe[1], &byte, 1);
}

void closeLikeTheWindow() {
    char drain[16];
    while (::read(termPipe[0], drain, sizeof drain) > 0) {
    }
    QApplication::closeAllWindows();
    // Before the window exists (or once it is gone) there is nothing whose close would end the loop.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) return;
    QCoreApplication::quit();
}

void watchForTermination() {
    if (::pipe2(termPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { closeLikeTheWindow(); });
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace

// Runs as soon as the application object exists, before anything else can be waiting on the loop.
Q_COREAPP_STARTUP_FUNCTION(watchForTermination)

int main(int argc, char** argv) {
    return Host::run(argc, argv);
}
