#include "SingleInstance.h"

#include "platform/AppPaths.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QString SingleInstance::socketName() {
    const QByteArray where =
        QCryptographicHash::hash(AppPaths::documentsDir().toUtf8(), QCryptographicHash::Md5).toHex();
    return QStringLiteral("lorelight-%1-%2").arg(::getuid()).arg(QString::fromLatin1(where.left(12)));
}

QString SingleInstance::lockFilePath() {
    return AppPaths::documentsDir() + QStringLiteral("/.lorelight.lock");
}

SingleInstance::~SingleInstance() {
    // The socket file goes before the lock: once the lock is free, a new instance may already have
    // put its own socket file at that name.
    if (m_server) m_server->close();
    if (m_lockFd >= 0) ::close(m_lockFd);
}

bool SingleInstance::handOff(const QStringList& urls, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(socketName());
    if (!socket.waitForConnected(timeoutMs)) return false;
    // One URL a line; an empty message just asks the running instance to come forward.
    QByteArray message;
    for (const QString& u : urls)
        message += u.toUtf8() + '\n';
    if (message.isEmpty()) message = "\n";
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::tryLock() {
    if (m_lockFd >= 0) return true;
    // Close-on-exec: a program the app starts (the URL opener) must not keep the folder taken.
    const QByteArray path = QFile::encodeName(lockFilePath());
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::fprintf(stderr, "SingleInstance: cannot open %s: %s\n", path.constData(), std::strerror(errno));
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
}

SingleInstance::Start SingleInstance::start(const QStringList& urls, int patienceMs) {
    // The usual second start: the running instance answers at once.
    if (!tryLock()) {
        QDeadlineTimer deadline(patienceMs);
        for (;;) {
            if (handOff(urls, 500)) return Start::handedOff;
            // The holder may have ended meanwhile and left the folder free.
            if (tryLock()) break;
            if (deadline.hasExpired()) {
                std::fprintf(stderr,
                             "Lorelight is already running on this data folder and does not answer.\n");
                return Start::refused;
            }
            QThread::msleep(100);
        }
    }
    if (!listen())
        std::fprintf(stderr, "SingleInstance: cannot listen on %s; later starts cannot hand over\n",
                     qPrintable(socketName()));
    return Start::owner;
}

bool SingleInstance::listen() {
    if (m_lockFd < 0) return false;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketName())) {
        // The folder is ours, so a socket file still there was left by an instance that died.
        QLocalServer::removeServer(socketName());
        if (!m_server->listen(socketName())) return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this]() {
        while (QLocalSocket* s = m_server->nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            connect(s, &QLocalSocket::readyRead, s, [s, buffer]() { *buffer += s->readAll(); });
            connect(s, &QLocalSocket::disconnected, this, [this, s, buffer]() {
                *buffer += s->readAll();
                bool any = false;
                for (const QByteArray& line : buffer->split('\n')) {
                    if (line.isEmpty()) continue;
                    any = true;
                    emit urlReceived(QString::fromUtf8(line));
                }
                if (!any) emit activationRequested();
                s->deleteLater();
            });
        }
    });
    return true;
}
