// A worker's result reaches the UI thread on a later turn of the loop, also when the work has
// finished before the callback was attached.
#include "ui/FutureCallback.h"
#include "support/RunTask.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <memory>

TEST(FutureCallback, TheResultArrivesOnALaterTurnOnTheUiThreadEvenWhenTheWorkHasFinished) {
    struct Case {
        const char* what;
        std::function<QFuture<int>()> start;
    } cases[] = {{"finished before the call", [] { return QtFuture::makeReadyFuture(7); }},
                 {"finished on a worker later", [] {
                      return QtConcurrent::run([] {
                          QThread::msleep(20);
                          return 7;
                      });
                  }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QObject context;
        bool inside = true;
        std::optional<int> got;
        QThread* thread = nullptr;
        callLater(c.start(), &context, [&](int value) {
            EXPECT_FALSE(inside) << "called from inside callLater";
            got = value;
            thread = QThread::currentThread();
        });
        inside = false;
        ASSERT_TRUE(pumpUntil([&] { return got.has_value(); }));
        EXPECT_EQ(*got, 7);
        EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    }
}

TEST(FutureCallback, NothingIsCalledOnceTheContextHasGone) {
    auto context = std::make_unique<QObject>();
    bool called = false;
    callLater(QtFuture::makeReadyFuture(1), context.get(), [&](int) { called = true; });
    context.reset();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}
