#pragma once
// Who is on the other end of a loopback connection. Any local user can connect to a port on
// 127.0.0.1, so a server that hands out this user's notes must refuse peers owned by someone else.
// On Linux the kernel names the owner of the peer's socket: asked about that one socket through
// its socket-diagnostics interface, or, where that is not available, read from its socket tables
// (/proc/net/tcp and tcp6, whose size grows with every socket on the machine).

#include <QByteArray>
#include <QHostAddress>
#include <QStringList>

#include <optional>

class QTcpSocket;

class LoopbackPeerCheck {
public:
    // The owner uid of the socket in `table` (the text of /proc/net/tcp or /proc/net/tcp6) whose
    // local end is localAddress:localPort and whose remote end is remoteAddress:remotePort.
    static std::optional<uint> socketOwnerUid(const QByteArray& table, const QHostAddress& localAddress,
                                              quint16 localPort, const QHostAddress& remoteAddress,
                                              quint16 remotePort);

    // The owner uid of the one TCP socket whose local end is localAddress:localPort and whose
    // remote end is remoteAddress:remotePort, asked of the kernel; nothing when it cannot say.
    static std::optional<uint> kernelSocketOwnerUid(const QHostAddress& localAddress, quint16 localPort,
                                                    const QHostAddress& remoteAddress, quint16 remotePort);

    // True when the process at the other end of `socket` runs as the same user as this one. Where
    // neither the kernel nor its tables (`tables`: the files to read) name the peer, the answer is
    // false.
    static bool peerIsSameUser(const QTcpSocket& socket,
                               const QStringList& tables = {QStringLiteral("/proc/net/tcp"),
                                                            QStringLiteral("/proc/net/tcp6")});
};
