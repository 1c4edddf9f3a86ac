#include "LoopbackPeerCheck.h"

#include <QFile>
#include <QTcpSocket>
#include <QtEndian>

#include <cstring>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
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

std::optional<uint> LoopbackPeerCheck::kernelSocketOwnerUid(const QHostAddress& localAddress,
                                                            quint16 localPort,
                                                            const QHostAddress& remoteAddress,
                                                            quint16 remotePort) {
#ifdef Q_OS_LINUX
    bool v4 = false;
    const quint32 local4 = localAddress.toIPv4Address(&v4);
    bool remoteV4 = false;
    const quint32 remote4 = remoteAddress.toIPv4Address(&remoteV4);
    if (v4 != remoteV4) return std::nullopt;

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST; // one socket, looked up by its four ends
    inet_diag_req_v2& req = message.request;
    req.sdiag_family = v4 ? AF_INET : AF_INET6;
    req.sdiag_protocol = IPPROTO_TCP;
    req.idiag_states = ~0u;
    req.id.idiag_sport = htons(localPort);
    req.id.idiag_dport = htons(remotePort);
    if (v4) {
        req.id.idiag_src[0] = htonl(local4);
        req.id.idiag_dst[0] = htonl(remote4);
    } else {
        const Q_IPV6ADDR l = localAddress.toIPv6Address(), r = remoteAddress.toIPv6Address();
        std::memcpy(req.id.idiag_src, l.c, 16);
        std::memcpy(req.id.idiag_dst, r.c, 16);
    }
    req.id.idiag_cookie[0] = req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return std::nullopt;
    std::optional<uint> uid;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        ssize_t(sizeof message)) {
        // The kernel answers while it takes the request, so the answer is there at once.
        alignas(nlmsghdr) char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        const auto* answer = reinterpret_cast<const nlmsghdr*>(buffer);
        if (n > 0 && NLMSG_OK(answer, size_t(n)) && answer->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            answer->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
            uid = static_cast<const inet_diag_msg*>(NLMSG_DATA(answer))->idiag_uid;
    }
    ::close(fd);
    return uid;
#else
    Q_UNUSED(localAddress);
    Q_UNUSED(localPort);
    Q_UNUSED(remoteAddress);
    Q_UNUSED(remotePort);
    return std::nullopt;
#endif
}

bool LoopbackPeerCheck::peerIsSameUser(const QTcpSocket& socket, const QStringList& tables) {
#ifdef Q_OS_LINUX
    // Seen from the peer, its socket's local end is our remote end and the other way round.
    if (const auto uid = kernelSocketOwnerUid(socket.peerAddress(), socket.peerPort(), socket.localAddress(),
                                              socket.localPort()))
        return *uid == uint(::getuid());
    for (const QString& path : tables) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const auto uid = socketOwnerUid(file.readAll(), socket.peerAddress(), socket.peerPort(),
                                        socket.localAddress(), socket.localPort());
        if (uid) return *uid == uint(::getuid());
    }
    // A peer no one can name is refused: letting it in would hand the notes to whoever connects
    // on a system that hides its sockets.
    return false;
#else
    Q_UNUSED(socket);
    Q_UNUSED(tables);
    return true;
#endif
}
