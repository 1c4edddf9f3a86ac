#pragma once
// Whether an address lies on this machine or its local network (loopback, private, link-local,
// unique-local, unspecified): the places a page from the internet must not send the app to.

#include <QCoroTask>
#include <QHostAddress>
#include <QString>

namespace NetworkAddress {
bool isLocal(const QHostAddress& address);
// A host name counts as local when it is "localhost" or below it, or when any address it resolves
// to is local; a name that does not resolve is not.
QCoro::Task<bool> hostIsLocal(QString host);
} // namespace NetworkAddress
