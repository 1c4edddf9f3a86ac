#pragma once
// One running instance per user and data folder. A later start hands its URLs to the running one
// over a local socket that only this user can open, and exits.

#include <QLocalServer>
#include <QObject>
#include <QStringList>

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket name depends on the user and on the documents folder, so separate LORELIGHT_HOME
    // folders run side by side.
    static QString socketName();

    // Sends `urls` to a running instance. True when one took them.
    static bool handOff(const QStringList& urls, int timeoutMs = 2000);

    // Starts listening for later starts; false when the socket cannot be had.
    bool listen();

signals:
    void urlReceived(const QString& url);
    void activationRequested();

private:
    QLocalServer* m_server = nullptr;
};
