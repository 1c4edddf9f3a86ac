#pragma once
// One running instance per user and data folder. The instance that runs holds a lock on a file in
// the data folder for as long as it lives; the kernel lets go of it when the process ends, however
// it ends. A later start hands its URLs to the running one over a local socket that only this user
// can open, and exits.

#include <QLocalServer>
#include <QObject>
#include <QStringList>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Start {
        owner,     // this process runs the data folder and listens for later starts
        handedOff, // another instance runs it and took the URLs
        refused,   // another instance runs it but did not answer
    };

    ~SingleInstance() override;

    // The socket name depends on the user and on the documents folder, so separate LORELIGHT_HOME
    // folders run side by side.
    static QString socketName();
    // The file whose lock marks the data folder as taken.
    static QString lockFilePath();

    // Sends `urls` to a running instance. True when one took them.
    static bool handOff(const QStringList& urls, int timeoutMs = 2000);

    // Takes the data folder, or hands `urls` to the instance that has it. An instance that holds the
    // folder but does not answer yet (it is still starting) is asked again until `patienceMs` has
    // passed; its socket is never touched.
    Start start(const QStringList& urls, int patienceMs = 5000);

    bool ownsDataFolder() const { return m_lockFd >= 0; }

signals:
    void urlReceived(const QString& url);
    void activationRequested();

private:
    bool tryLock();
    // Only while the lock is held: a socket file left then is a dead instance's.
    bool listen();

    QLocalServer* m_server = nullptr;
    int m_lockFd = -1;
};
