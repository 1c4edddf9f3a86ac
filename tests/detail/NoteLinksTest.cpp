#include "screens/detail/NoteLinks.h"

#include "QtPrinters.h"
#include "RunTask.h"
#include "TestBrowser.h"
#include "platform/Console.h"
#include "services/links/DeepLinkService.h"

#include <gtest/gtest.h>

namespace {
TEST(NoteLinks, EachSchemeGoesWhereItBelongs) {
    TestBrowser* browser = TestBrowser::install();
    browser->mode = TestBrowser::Mode::Ignore;
    QStringList openedNotes;
    auto& links = DeepLinkService::instance();
    links.setCallbacks([&](const QString& id) { openedNotes << id; }, [](const QString&) {},
                       [](const QString&) {});
    struct Case {
        const char* url;
        NoteLinks::Route route;
    };
    const QList<Case> cases{
        {"http://example.com/a", NoteLinks::Route::system},
        {"https://example.com/b", NoteLinks::Route::system},
        {"mailto:someone@example.com", NoteLinks::Route::system},
        {"lorelight://entry/0b3c6a9e", NoteLinks::Route::inApp},
        {"file:///etc/passwd", NoteLinks::Route::refused},
        {"javascript:alert(1)", NoteLinks::Route::refused},
        {"vscode://open?file=/tmp/x", NoteLinks::Route::refused},
    };
    ConsoleCapture console;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const QUrl url(QString::fromLatin1(c.url));
        EXPECT_EQ(NoteLinks::routeFor(url), c.route);
        NoteLinks::open(url);
    }
    pumpUntil([&] { return browser->opened.size() == 3; });
    EXPECT_EQ(browser->opened, (QList<QUrl>{QUrl("http://example.com/a"), QUrl("https://example.com/b"),
                                            QUrl("mailto:someone@example.com")}));
    EXPECT_EQ(openedNotes, QStringList{"0b3c6a9e"});
    QStringList refusals;
    for (const QString& l : console.lines())
        if (l.startsWith("Failed to launch URL: ")) refusals << l;
    EXPECT_EQ(refusals,
              (QStringList{"Failed to launch URL: links of the scheme \"file\" are not opened",
                           "Failed to launch URL: links of the scheme \"javascript\" are not opened",
                           "Failed to launch URL: links of the scheme \"vscode\" are not opened"}));
}
} // namespace
