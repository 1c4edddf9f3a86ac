#pragma once
// A stand-in for the user's browser: opening a URL fetches it and follows its redirects, as a
// browser would when the identity provider sends it back to the app's callback.

#include "platform/HttpClient.h"
#include "platform/PlatformInterfaces.h"

#include <QList>

class TestBrowser : public UrlOpenerPlugin {
    Q_OBJECT
public:
    struct Visit {
        QUrl opened;
        HttpResponse response;
    };
    enum class Mode { Follow, Refuse, Ignore };
    Mode mode = Mode::Follow;
    QList<QUrl> opened;
    QList<Visit> visits;

    QCoro::Task<bool> openUrl(QUrl url) override;

    // Registers a fresh browser as the URL opener and returns it (the registry owns it).
    static TestBrowser* install();
};
