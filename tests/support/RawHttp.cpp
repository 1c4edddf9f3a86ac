#include "RawHttp.h"

#include "RunTask.h"

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

std::unique_ptr<QTcpSocket> RawHttp::connect(quint16 port) {
    auto s = std::make_unique<QTcpSocket>();
    s->connectToHost(QHostAddress::LocalHost, port);
    QTcpSocket* raw = s.get();
    pumpUntil(
        [raw] {
            return raw->state() == QAbstractSocket::ConnectedState ||
                   raw->error() != QAbstractSocket::UnknownSocketError;
        },
        std::chrono::seconds(5));
    return s;
}

QByteArray RawHttp::readFor(QTcpSocket& socket, std::chrono::milliseconds wait) {
    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < wait.count()) {
        pumpEvents(std::chrono::milliseconds(2));
        out += socket.readAll();
        if (socket.state() == QAbstractSocket::UnconnectedState) break;
    }
    out += socket.readAll();
    return out;
}

QByteArray RawHttp::exchange(quint16 port, const QByteArray& request, std::chrono::milliseconds quiet) {
    auto s = connect(port);
    s->write(request);
    QByteArray out;
    QElapsedTimer sinceLast;
    sinceLast.start();
    // The first answer of a test may wait for the index to be made on a busy machine: until a byte
    // comes, the wait is long; after it, `quiet` ends the exchange.
    constexpr qint64 kFirstByteMs = 10000;
    while (sinceLast.elapsed() <
           (out.isEmpty() ? std::max(qint64(quiet.count()), kFirstByteMs) : quiet.count())) {
        pumpEvents(std::chrono::milliseconds(2));
        const QByteArray chunk = s->readAll();
        if (!chunk.isEmpty()) {
            out += chunk;
            sinceLast.restart();
        }
        if (s->state() == QAbstractSocket::UnconnectedState) break;
    }
    out += s->readAll();
    return out;
}

RawHttp::Parsed RawHttp::parse(const QByteArray& response) {
    Parsed p;
    const qsizetype end = response.indexOf("\r\n\r\n");
    p.head = end < 0 ? response : response.left(end);
    p.body = end < 0 ? QByteArray() : response.mid(end + 4);
    const QList<QByteArray> first = p.head.split('\n').value(0).split(' ');
    if (first.size() >= 2) p.status = first[1].toInt();
    return p;
}

int RawHttp::connectedDescriptor(quint16 port, int receiveBufferBytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 && receiveBufferBytes > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

RawHttp::Outcome RawHttp::exchangeWhileSending(quint16 port, const QByteArray& head, qint64 bodyBytes) {
    Outcome outcome;
    std::atomic<bool> done = false;
    std::thread client([&] {
        const int fd = connectedDescriptor(port);
        if (fd >= 0) {
            timeval limit{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            ::send(fd, head.constData(), size_t(head.size()), MSG_NOSIGNAL);
            const QByteArray chunk(64 * 1024, 'x');
            for (qint64 sent = 0; sent < bodyBytes; sent += chunk.size()) {
                if (::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL) < 0) {
                    outcome.reset = errno == ECONNRESET || errno == EPIPE;
                    break;
                }
            }
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    outcome.received.append(buffer, n);
                    continue;
                }
                outcome.reset = outcome.reset || (n < 0 && (errno == ECONNRESET || errno == EPIPE));
                break;
            }
            ::close(fd);
        }
        done = true;
    });
    pumpUntil([&] { return done.load(); }, std::chrono::seconds(20));
    client.join();
    return outcome;
}

namespace {
// Whether `received` holds a whole answer, by its Content-Length.
bool answerComplete(const QByteArray& received) {
    const qsizetype headEnd = received.indexOf("\r\n\r\n");
    if (headEnd < 0) return false;
    qint64 length = 0;
    for (const QByteArray& line : received.left(headEnd).split('\n'))
        if (line.toLower().startsWith("content-length:")) length = line.mid(15).trimmed().toLongLong();
    return received.size() >= headEnd + 4 + length;
}
} // namespace

std::vector<QByteArray> RawHttp::burst(quint16 port, const std::vector<QByteArray>& requests,
                                       std::chrono::milliseconds limit) {
    // No turn of the event loop accepts them meanwhile: past what the server's listening socket
    // holds, a connection would wait for ever. The first that cannot connect in a moment ends the
    // burst, and it and the rest get nothing.
    std::vector<int> fds(requests.size(), -1);
    for (int& fd : fds) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval moment{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &moment, sizeof moment);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            fd = -1;
            break;
        }
    }
    for (size_t i = 0; i < requests.size(); ++i)
        if (fds[i] >= 0) ::send(fds[i], requests[i].constData(), size_t(requests[i].size()), MSG_NOSIGNAL);
    for (const int fd : fds)
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<QByteArray> received(requests.size());
    std::vector<bool> done(requests.size(), false);
    for (size_t i = 0; i < fds.size(); ++i)
        done[i] = fds[i] < 0;
    pumpUntil(
        [&] {
            bool all = true;
            for (size_t i = 0; i < fds.size(); ++i) {
                if (done[i]) continue;
                char chunk[65536];
                ssize_t n;
                while ((n = ::recv(fds[i], chunk, sizeof chunk, 0)) > 0)
                    received[i].append(chunk, n);
                done[i] = n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) ||
                          answerComplete(received[i]);
                all = all && done[i];
            }
            return all;
        },
        limit);
    for (const int fd : fds)
        if (fd >= 0) ::close(fd);
    return received;
}
