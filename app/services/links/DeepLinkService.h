#pragma once
// Receives links of the app's own scheme ("lorelight://entry/<id>", "lorelight://action/search?query=…",
// "lorelight://action/create?content=…") from the incoming-link plug-in and hands each to the home
// screen's callback for it. The launch link is handled 500 ms after the link source answered; later
// links at once. A link that comes before the home screen has set its callbacks is held, in order,
// and handed on when they are set, so a create link on a slow start loses nothing.

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class DeepLinkService : public QObject {
    Q_OBJECT
public:
    static DeepLinkService& instance();

    // Asks for the launch link and subscribes to later links. Never fails; errors are logged.
    QCoro::Task<void> initialize();

    using Callback = std::function<void(const QString&)>;
    Callback onOpenEntry;
    Callback onSearch;
    Callback onCreateNote;

    // Sets the three callbacks and hands on the links held until now, in the order they came.
    void setCallbacks(Callback openEntry, Callback search, Callback createNote);

    void _handleUri(const QUrl& uri);

    // The link as it may be logged: without its query and fragment, which can carry a note's text.
    static QString loggable(const QUrl& uri);

private:
    DeepLinkService() = default;
    enum class Route { openEntry, search, createNote };
    Callback& _callbackFor(Route route);
    void _deliver(Route route, const QString& value);

    struct Held {
        Route route;
        QString value;
    };
    QList<Held> _held;
    bool _subscribed = false;
};
