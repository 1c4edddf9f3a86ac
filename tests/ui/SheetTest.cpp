#include "ui/Sheet.h"
#include "KitPixels.h"
#include "support/RunTask.h"
#include "ui/Dialogs.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"
#include "ui/StillShown.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {
// Starts an awaited call and keeps what it gave, so a test can act while it waits.
template <typename T> struct Pending {
    std::optional<T> value;
    bool done = false;
};
template <typename T> testing_support::Driver keep(QCoro::Task<T> task, Pending<T>* out) {
    out->value.emplace(co_await task);
    out->done = true;
}

struct Window {
    QWidget window;
    Window() {
        window.resize(800, 600);
        new MessageBars(&window);
        window.show();
    }
};
} // namespace

TEST(Sheet, ResultFromCloseNothingFromDismissAndTheSheetIsGone) {
    Window w;
    struct Case {
        const char* name;
        std::function<void(Sheet*, QLineEdit*)> act;
        QVariant expected;
    };
    const Case cases[] = {
        {"close", [](Sheet*, QLineEdit* field) { Sheet::close(field, QStringLiteral("picked")); },
         QStringLiteral("picked")},
        {"escape", [](Sheet*, QLineEdit* field) { QTest::keyClick(field, Qt::Key_Escape); }, QVariant()},
        {"scrim",
         [](Sheet* sheet, QLineEdit*) { QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(10, 10)); },
         QVariant()},
    };
    for (const Case& c : cases) {
        auto* field = new QLineEdit;
        Pending<QVariant> result;
        keep(Sheet::open(&w.window, field, SheetOptions{.heightFraction = 0.5}), &result);
        Sheet* sheet = Sheet::top(&w.window);
        ASSERT_NE(sheet, nullptr) << c.name;
        EXPECT_TRUE(field->isVisible());
        // Half the window high, standing on its bottom edge.
        EXPECT_EQ(sheet->panel()->geometry().bottom(), 599);
        EXPECT_EQ(sheet->panel()->height(), 300);
        QPointer<QLineEdit> content = field;
        c.act(sheet, field);
        ASSERT_TRUE(result.done) << c.name;
        EXPECT_EQ(*result.value, c.expected) << c.name;
        EXPECT_EQ(Sheet::top(&w.window), nullptr);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(content.isNull()) << c.name;
    }
}

TEST(Sheet, NonDismissibleSheetStaysOnEscapeAndScrim) {
    Window w;
    auto* label = new QLabel(QStringLiteral("working"));
    Pending<QVariant> result;
    keep(Sheet::open(&w.window, label, SheetOptions{.dismissible = false}), &result);
    Sheet* sheet = Sheet::top(&w.window);
    QTest::keyClick(sheet, Qt::Key_Escape);
    QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(result.done);
    Sheet::close(label, 1);
    ASSERT_TRUE(result.done);
    EXPECT_EQ(result.value->toInt(), 1);
}

// The panel's top corners take the radius a sheet asks for: 6 px in from the corner lies inside a
// corner of radius 20 and outside one of radius 28.
TEST(Sheet, TheTopCornersTakeTheRadiusAsked) {
    Window w;
    for (const int radius : {20, 28}) {
        Pending<QVariant> result;
        keep(Sheet::open(&w.window, new QLabel(QStringLiteral("x")), SheetOptions{.cornerRadius = radius}),
             &result);
        Sheet* sheet = Sheet::top(&w.window);
        ASSERT_NE(sheet, nullptr);
        const QImage panel = kit_pixels::render(*sheet->panel());
        EXPECT_EQ(kit_pixels::at(panel, 6, 6).alpha() > 128, radius == 20) << radius;
        EXPECT_EQ(kit_pixels::at(panel, panel.width() - 7, 6).alpha() > 128, radius == 20) << radius;
        EXPECT_EQ(kit_pixels::at(panel, 30, 30).alpha(), 255) << radius;
        sheet->dismiss();
        ASSERT_TRUE(result.done);
    }
}

TEST(Sheet, ASheetIsInTheSurfaceColourWithAFaintHandleFortyByFour) {
    Window w;
    for (const bool dark : {false, true}) {
        Theme::instance().setDark(dark, false);
        const ColorScheme& c = Theme::instance().colors();
        Pending<QVariant> result;
        keep(Sheet::open(&w.window, new QLabel(QStringLiteral("x"))), &result);
        Sheet* sheet = Sheet::top(&w.window);
        ASSERT_NE(sheet, nullptr);
        const QImage panel = kit_pixels::render(*sheet->panel());
        EXPECT_EQ(kit_pixels::at(panel, 40, panel.height() - 4), c.surface) << dark;
        QWidget* handle = sheet->findChild<QWidget*>(QStringLiteral("sheetHandle"));
        ASSERT_NE(handle, nullptr);
        const QPoint centre = handle->mapTo(sheet->panel(), handle->rect().center());
        // The bar's colour and its extent along the middle row and column.
        const QColor bar = kit_pixels::over(c.surface, c.onSurface, 0.15);
        EXPECT_TRUE(kit_pixels::near(kit_pixels::at(panel, centre.x(), centre.y()), bar, 3)) << dark;
        int wide = 0, high = 0;
        for (int x = centre.x() - 30; x <= centre.x() + 30; ++x)
            wide += kit_pixels::near(kit_pixels::at(panel, x, centre.y()), bar, 3);
        for (int y = centre.y() - 6; y <= centre.y() + 6; ++y)
            high += kit_pixels::near(kit_pixels::at(panel, centre.x(), y), bar, 3);
        EXPECT_NEAR(wide, 40, 2) << dark;
        EXPECT_NEAR(high, 4, 1) << dark;
        sheet->dismiss();
    }
    Theme::instance().setDark(false, false);
}

TEST(Sheet, HandleDragsBetweenBoundsAndFarDownDismisses) {
    Window w;
    auto* label = new QLabel(QStringLiteral("picker"));
    Pending<QVariant> result;
    keep(Sheet::open(&w.window, label,
                     SheetOptions{.heightFraction = 0.5, .minFraction = 0.3, .maxFraction = 0.85}),
         &result);
    Sheet* sheet = Sheet::top(&w.window);
    QWidget* handle = sheet->findChild<QWidget*>(QStringLiteral("sheetHandle"));
    ASSERT_NE(handle, nullptr);
    const auto drag = [&](int dy) {
        const QPoint start = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        QMouseEvent move(QEvent::MouseMove, QPointF(start.x(), start.y() + dy),
                         handle->mapToGlobal(QPointF(start.x(), start.y() + dy)), Qt::NoButton,
                         Qt::LeftButton, {});
        QCoreApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(start.x(), start.y() + dy));
    };
    drag(-600); // far up: held at the upper bound
    EXPECT_DOUBLE_EQ(sheet->heightFraction(), 0.85);
    drag(300); // down to 0.35
    EXPECT_NEAR(sheet->heightFraction(), 0.35, 0.01);
    EXPECT_FALSE(result.done);
    drag(150); // below the lower bound by more than a tenth: dismissed
    EXPECT_TRUE(result.done);
    EXPECT_FALSE(result.value->isValid());
}

TEST(Sheet, MessageBarsStayAboveTheSheet) {
    Window w;
    auto* label = new QLabel(QStringLiteral("x"));
    Pending<QVariant> result;
    keep(Sheet::open(&w.window, label), &result);
    MessageBars* bars = MessageBars::of(&w.window);
    const QObjectList& children = w.window.children();
    EXPECT_GT(children.indexOf(bars), children.indexOf(Sheet::top(&w.window)));
    Sheet::close(label);
}

TEST(StillShown, GoneWithTheSheetTheDialogAndThePoppedScreen) {
    Window w;
    auto* label = new QLabel(QStringLiteral("x"));
    Pending<QVariant> result;
    keep(Sheet::open(&w.window, label), &result);
    StillShown inSheet(label);
    EXPECT_TRUE(inSheet);
    Sheet::close(label);
    EXPECT_FALSE(inSheet);

    QWidget host;
    Navigator::instance().reset();
    Navigator::instance().setHost(&host);
    auto* root = new Screen(&host);
    Navigator::instance().setRoot(root);
    auto* screen = new Screen;
    auto* inner = new QLabel(screen);
    Pending<ScreenResult> popped;
    keep(Navigator::instance().push(screen), &popped);
    StillShown onScreen(inner);
    EXPECT_TRUE(onScreen);
    Navigator::instance().pop();
    EXPECT_FALSE(onScreen);
    Navigator::instance().reset();

    auto* dialog = new KitDialog(&w.window, QStringLiteral("d"), QStringLiteral("Title"));
    Pending<int> code;
    keep(openDialog(dialog), &code);
    StillShown inDialog(dialog->body());
    EXPECT_TRUE(inDialog);
    dialog->reject();
    EXPECT_FALSE(inDialog);
    ASSERT_TRUE(code.done);
    EXPECT_EQ(*code.value, int(QDialog::Rejected));
}

TEST(Dialogs, ConfirmAnswersByTheButtonPressedAndEscapeCancels) {
    Window w;
    struct Case {
        const char* press; // objectName of the button, or nullptr for Escape
        bool expected;
    };
    for (const Case c : {Case{"dialogConfirm", true}, Case{"dialogCancel", false}, Case{nullptr, false}}) {
        Pending<bool> answer;
        keep(confirmDialog(&w.window, QStringLiteral("Delete note?"), QStringLiteral("It cannot be undone."),
                           QStringLiteral("Delete"), QStringLiteral("Cancel"), true),
             &answer);
        auto* dialog = w.window.findChild<KitDialog*>(QStringLiteral("confirmDialog"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("dialogMessage"))->text(),
                  "It cannot be undone.");
        if (c.press)
            dialog->findChild<QPushButton*>(QString::fromLatin1(c.press))->click();
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        ASSERT_TRUE(answer.done);
        EXPECT_EQ(*answer.value, c.expected) << (c.press ? c.press : "escape");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(w.window.findChild<KitDialog*>(QStringLiteral("confirmDialog")), nullptr);
    }
}

TEST(Dialogs, ProgressDialogIgnoresEscapeAndCloseUntilFinished) {
    Window w;
    auto* progress = new ProgressDialog(&w.window, QStringLiteral("Running skill…"));
    progress->showModal();
    QPointer<ProgressDialog> alive = progress;
    QTest::keyClick(progress, Qt::Key_Escape);
    progress->close();
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->text(), "Running skill…");
    progress->finish();
    EXPECT_FALSE(progress->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
}

// A dialog sits inside the window, centred over a scrim that covers the window under the message
// bars, with rounded corners and its primary action filled.
TEST(Dialogs, DrawnInsideTheWindowOverAScrimWithRoundedCornersAndTheFilledPrimary) {
    Window w;
    Theme& theme = Theme::instance();
    theme.setDark(false, false);
    theme.installStyleSheet(*qApp);
    auto* dialog = new KitDialog(&w.window, QStringLiteral("d"), QStringLiteral("Sync"));
    dialog->bodyLayout()->addWidget(new QLabel(QStringLiteral("Sync your notes.")));
    QPushButton* close = dialog->addButton(QStringLiteral("close"), QStringLiteral("Close"));
    QPushButton* sync = dialog->addButton(QStringLiteral("sync"), QStringLiteral("Sync Now"), true);
    QObject::connect(sync, &QPushButton::clicked, dialog, &QDialog::accept);
    Pending<int> code;
    keep(openDialog(dialog), &code);
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isWindow());
    EXPECT_EQ(dialog->window(), &w.window);
    QWidget* scrim = dialog->scrim();
    ASSERT_NE(scrim, nullptr);
    EXPECT_TRUE(scrim->isVisible());
    EXPECT_EQ(scrim->geometry(), w.window.rect());
    const QRect box(dialog->mapTo(&w.window, QPoint()), dialog->size());
    EXPECT_LE(qAbs(box.center().x() - w.window.rect().center().x()), 1);
    EXPECT_LE(qAbs(box.center().y() - w.window.rect().center().y()), 1);
    const QObjectList& children = w.window.children();
    EXPECT_GT(children.indexOf(MessageBars::of(&w.window)), children.indexOf(scrim));

    // 6 px in from a corner lies outside a corner of radius 28; the middle is the dialog's surface.
    const QImage pixels = kit_pixels::render(*dialog);
    EXPECT_LT(kit_pixels::at(pixels, 6, 6).alpha(), 128);
    EXPECT_LT(kit_pixels::at(pixels, pixels.width() - 7, pixels.height() - 7).alpha(), 128);
    EXPECT_TRUE(kit_pixels::near(kit_pixels::at(pixels, pixels.width() / 2, 12),
                                 theme.colors().surfaceContainerHigh));
    // The primary button is filled in the primary colour beside its text; "Close" is not.
    const QImage filled = kit_pixels::render(*sync);
    const QImage flat = kit_pixels::render(*close);
    EXPECT_TRUE(kit_pixels::near(kit_pixels::at(filled, 12, filled.height() / 2), theme.colors().primary));
    EXPECT_EQ(kit_pixels::at(flat, 12, flat.height() / 2).alpha(), 0);

    sync->click();
    ASSERT_TRUE(code.done);
    EXPECT_FALSE(scrim->isVisible());
    QPointer<QWidget> gone = scrim;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull()) << "the scrim goes with its dialog";
}

TEST(Dialogs, EscapeAndAClickOnTheScrimDismissOnlyADismissibleDialog) {
    Window w;
    struct Case {
        const char* name;
        bool dismissible;
        bool escape; // else a click on the scrim
    };
    const Case cases[] = {{"dismissible, Escape", true, true},
                          {"dismissible, scrim", true, false},
                          {"kept, Escape", false, true},
                          {"kept, scrim", false, false}};
    for (const Case& c : cases) {
        auto* dialog = new KitDialog(&w.window, QStringLiteral("d"), QStringLiteral("Choose"));
        dialog->setDismissible(c.dismissible);
        QPushButton* cancel = dialog->addButton(QStringLiteral("cancel"), QStringLiteral("Cancel"));
        QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
        Pending<int> code;
        keep(openDialog(dialog), &code);
        if (c.escape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog->scrim(), Qt::LeftButton, {}, QPoint(5, 5));
        // A click on the dialog itself never dismisses it.
        QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(dialog->width() / 2, 30));
        EXPECT_EQ(code.done, c.dismissible) << c.name;
        if (!code.done) cancel->click();
        ASSERT_TRUE(code.done) << c.name;
        EXPECT_EQ(*code.value, int(QDialog::Rejected)) << c.name;
    }

    auto* progress = new ProgressDialog(&w.window, QStringLiteral("Running skill…"));
    progress->showModal();
    EXPECT_FALSE(progress->isWindow());
    QTest::mouseClick(progress->scrim(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_TRUE(progress->isVisible());
    progress->finish();
    EXPECT_FALSE(progress->scrim()->isVisible());
}

// Tab and Backtab go round the dialog's controls and never reach the window behind it.
TEST(Dialogs, TabStaysInsideTheDialog) {
    Window w;
    auto* behind = new QPushButton(QStringLiteral("behind"), &w.window);
    behind->show();
    w.window.activateWindow();
    behind->setFocus();
    auto* dialog = new KitDialog(&w.window, QStringLiteral("d"), QStringLiteral("New folder"));
    auto* field = new QLineEdit;
    dialog->bodyLayout()->addWidget(field);
    QPushButton* cancel = dialog->addButton(QStringLiteral("cancel"), QStringLiteral("Cancel"));
    QPushButton* create = dialog->addButton(QStringLiteral("create"), QStringLiteral("Create"), true);
    field->setFocus();
    Pending<int> code;
    keep(openDialog(dialog), &code);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w.window));
    EXPECT_EQ(QApplication::focusWidget(), field) << "the field its opener focused";
    const QWidget* expected[] = {cancel, create, field, cancel};
    for (const QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), field);
    dialog->reject();
    ASSERT_TRUE(code.done);
    EXPECT_EQ(QApplication::focusWidget(), behind) << "the focus goes back where it was";
}
