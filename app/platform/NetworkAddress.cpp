#include "NetworkAddress.h"

#include "Async.h"

#include <QHostInfo>

namespace NetworkAddress {

bool isLocal(const QHostAddress& given) {
    bool mapped = false;
    const quint32 v4 = given.toIPv4Address(&mapped); // also unwraps ::ffff:a.b.c.d
    if (mapped) {
        const auto in = [v4](quint32 net, int bits) { return (v4 >> (32 - bits)) == (net >> (32 - bits)); };
        return in(0x00000000, 8)      // "this network", 0.0.0.0 reaches this machine
               || in(0x0A000000, 8)   // 10/8
               || in(0x64400000, 10)  // 100.64/10, carrier-grade NAT
               || in(0x7F000000, 8)   // loopback
               || in(0xA9FE0000, 16)  // link-local
               || in(0xAC100000, 12)  // 172.16/12
               || in(0xC0A80000, 16); // 192.168/16
    }
    if (given.protocol() != QAbstractSocket::IPv6Protocol) return false;
    return given.isLoopback() || given.isLinkLocal() || given.isSiteLocal() || given.isUniqueLocalUnicast() ||
           given == QHostAddress(QHostAddress::AnyIPv6);
}

QCoro::Task<bool> hostIsLocal(QString host) {
    if (host.startsWith(u'[') && host.endsWith(u']')) host = host.mid(1, host.size() - 2);
    const QHostAddress literal(host);
    if (!literal.isNull()) co_return isLocal(literal);
    const QString name = host.toLower();
    if (name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost"))) co_return true;
    Completion<QHostInfo> resolved;
    QHostInfo::lookupHost(host, [resolved](const QHostInfo& info) mutable { resolved.complete(info); });
    const QHostInfo info = co_await resolved;
    for (const QHostAddress& address : info.addresses())
        if (isLocal(address)) co_return true;
    co_return false;
}

} // namespace NetworkAddress
