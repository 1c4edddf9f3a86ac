#include "SingleInstance.h"

#include "platform/AppPaths.h"

#include <QCryptographicHash>
#include <QLocalSocket>

#include <unistd.h>

QString SingleInstance::socketName() {
    const QByteArray where =
        QCryptographicHash::hash(AppPaths::documentsDir().toUtf8(), QCryptographicHash::Md5).toHex();
    return QStringLiteral("lorelight-%1-%2").arg(::getuid()).arg(QString::fromLatin1(where.left(12)));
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

bool SingleInstance::listen() {
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(socketName())) {
        // A socket file left by a crashed instance: nobody answered handOff, so take it over.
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
