#include "LoopbackPeerCheck.h"

#include <QFile>
#include <QTcpSocket>
#include <QtEndian>

#include <cstring>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {
// The kernel prints each 32-bit word of an address as hex of its in-memory value, so the bytes
// come out in host order word by word.
std::optional<QHostAddress> parseAddress(const QByteArray& hex) {
    if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
    Q_IPV6ADDR bytes{};
    const int words = int(hex.size() / 8);
    for (int w = 0; w < words; ++w) {
        bool ok = false;
        const quint32 value = hex.mid(w * 8, 8).toUInt(&ok, 16);
        if (!ok) return std::nullopt;
        // The word's bytes in memory are the address bytes in network order.
        std::memcpy(bytes.c + w * 4, &value, 4);
    }
    if (words == 1) return QHostAddress(qFromBigEndian<quint32>(bytes.c));
    return QHostAddress(bytes);
}

std::optional<std::pair<QHostAddress, quint16>> parseEndpoint(const QByteArray& text) {
    const qsizetype colon = text.indexOf(':');
    if (colon < 0) return std::nullopt;
    auto address = parseAddress(text.left(colon));
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok, 16);
    if (!address || !ok || port > 0xFFFF) return std::nullopt;
    return std::pair{*address, quint16(port)};
}

bool sameAddress(const QHostAddress& a, const QHostAddress& b) {
    return a.isEqual(b, QHostAddress::ConvertV4MappedToIPv4);
}
} // namespace

std::optional<uint> LoopbackPeerCheck::socketOwnerUid(const QByteArray& table,
                                                      const QHostAddress& localAddress, quint16 localPort,
                                                      const QHostAddress& remoteAddress, quint16 remotePort) {
    const QList<QByteArray> lines = table.split('\n');
    // The first line names the columns: sl local_address rem_address st queues tr:when retrnsmt uid …
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < 8) continue;
        const auto local = parseEndpoint(fields[1]);
        const auto remote = parseEndpoint(fields[2]);
        if (!local || !remote) continue;
        if (local->second != localPort || remote->second != remotePort) continue;
        if (!sameAddress(local->first, localAddress) || !sameAddress(remote->first, remoteAddress)) continue;
        bool ok = false;
        const uint uid = fields[7].toUInt(&ok);
        if (ok) return uid;
    }
    return std::nullopt;
}

bool LoopbackPeerCheck::peerIsSameUser(const QTcpSocket& socket) {
#ifdef Q_OS_LINUX
    bool anyTable = false;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(path));
        if (!file.open(QIODevice::ReadOnly)) continue;
        anyTable = true;
        // Seen from the peer, its socket's local end is our remote end and the other way round.
        const auto uid = socketOwnerUid(file.readAll(), socket.peerAddress(), socket.peerPort(),
                                        socket.localAddress(), socket.localPort());
        if (uid) return *uid == uint(::getuid());
    }
    return !anyTable;
#else
    Q_UNUSED(socket);
    return true;
#endif
}
