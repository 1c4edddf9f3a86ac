#include "services/mcp/LoopbackPeerCheck.h"
#include "RawHttp.h"
#include "RunTask.h"
#include "services/mcp/McpServerService.h"

#include <QFile>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
QByteArray fixture(const char* name) {
    QFile file(QStringLiteral(LORELIGHT_FIXTURES "/mcp/") + QLatin1String(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}
} // namespace

TEST(LoopbackPeerCheck, FindsThePeerSocketsOwnerInTheKernelTable) {
    const QByteArray tcp = fixture("proc_net_tcp.txt");
    const QHostAddress loopback(QStringLiteral("127.0.0.1"));
    struct Case {
        const char* peer;
        quint16 peerPort;
        std::optional<uint> uid;
    };
    // Row 1 is our own end of the first connection (uid 1000); the peer's end, row 2, is another
    // user's and must be the one found.
    const Case cases[] = {
        {"127.0.0.1", 50000, 1001u},
        {"127.0.0.1", 50001, 1000u},
        {"127.0.0.2", 50000, 0u},
        {"127.0.0.1", 50002, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoopbackPeerCheck::socketOwnerUid(tcp, QHostAddress(QString::fromLatin1(c.peer)),
                                                    c.peerPort, loopback, 7891),
                  c.uid)
            << c.peer << ':' << c.peerPort;
    }
}

TEST(LoopbackPeerCheck, ReadsMappedAndIpv6AddressesFromTheSecondTable) {
    const QByteArray tcp6 = fixture("proc_net_tcp6.txt");
    EXPECT_EQ(LoopbackPeerCheck::socketOwnerUid(tcp6, QHostAddress(QStringLiteral("127.0.0.1")), 54321,
                                                QHostAddress(QStringLiteral("127.0.0.1")), 7891),
              1002u);
    EXPECT_EQ(LoopbackPeerCheck::socketOwnerUid(tcp6, QHostAddress(QStringLiteral("::1")), 54322,
                                                QHostAddress(QStringLiteral("::1")), 7891),
              1003u);
    EXPECT_EQ(LoopbackPeerCheck::socketOwnerUid("garbage\nnot a table\n", QHostAddress::LocalHost, 1,
                                                QHostAddress::LocalHost, 2),
              std::nullopt);
}

namespace {
// Connects from a child process running as `uid`, sends a ping and returns what came back.
QByteArray pingAsUser(quint16 port, uid_t uid) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        if (setgid(uid) != 0 || setuid(uid) != 0) _exit(2);
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
        const QByteArray request = "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                                   "\r\nConnection: close\r\nContent-Length: 40\r\n\r\n"
                                   R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
        if (write(fd, request.constData(), size_t(request.size())) < 0) _exit(4);
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            if (write(pipeFds[1], buffer, size_t(n)) < 0) _exit(5);
        _exit(0);
    }
    close(pipeFds[1]);
    QByteArray out;
    bool done = false;
    int status = 0;
    // The server lives on this thread's event loop: keep it turning while the child talks.
    pumpUntil(
        [&] {
            if (!done && waitpid(child, &status, WNOHANG) == child) done = true;
            return done;
        },
        10s);
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, n);
    close(pipeFds[0]);
    return out;
}
} // namespace

TEST(LoopbackPeerCheck, ServerRefusesAnotherUsersProcessAndServesItsOwn) {
    if (getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    McpServerService server(0);
    ASSERT_TRUE(runTask(server.start()));
    EXPECT_EQ(pingAsUser(server.port(), 65534), QByteArray()); // closed before a byte is read
    EXPECT_TRUE(pingAsUser(server.port(), 0).endsWith(R"({"jsonrpc":"2.0","id":1,"result":{}})"));
    runTask(server.stop());
}

TEST(LoopbackPeerCheck, AsksTheKernelAboutTheOneConnection) {
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
    auto client = RawHttp::connect(listener.serverPort());
    ASSERT_TRUE(pumpUntil([&] { return listener.hasPendingConnections(); }));
    std::unique_ptr<QTcpSocket> accepted(listener.nextPendingConnection());
    EXPECT_EQ(LoopbackPeerCheck::kernelSocketOwnerUid(client->localAddress(), client->localPort(),
                                                      client->peerAddress(), client->peerPort()),
              uint(getuid()));
    EXPECT_EQ(LoopbackPeerCheck::kernelSocketOwnerUid(client->localAddress(), client->localPort(),
                                                      client->peerAddress(), quint16(client->peerPort() + 1)),
              std::nullopt);
    // Tables that do not name the connection are not read: the kernel has answered.
    const QString tables = QStringLiteral(LORELIGHT_FIXTURES "/mcp/proc_net_tcp.txt");
    EXPECT_TRUE(LoopbackPeerCheck::peerIsSameUser(*accepted, {tables}));
}

TEST(LoopbackPeerCheck, APeerNeitherTheKernelNorItsTablesNameIsRefused) {
    // A connection gone before it is checked: the socket no longer knows its ends, so the kernel
    // has nothing to answer about.
    QTcpSocket gone;
    ASSERT_EQ(LoopbackPeerCheck::kernelSocketOwnerUid(gone.peerAddress(), gone.peerPort(),
                                                      gone.localAddress(), gone.localPort()),
              std::nullopt);
    const struct {
        const char* name;
        QStringList tables;
    } cases[] = {
        {"no table can be read", {QStringLiteral("/nonexistent/tcp"), QStringLiteral("/nonexistent/tcp6")}},
        {"no table given", {}},
        {"the table does not name it", {QStringLiteral(LORELIGHT_FIXTURES "/mcp/proc_net_tcp.txt")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(LoopbackPeerCheck::peerIsSameUser(gone, c.tables));
    }
}
