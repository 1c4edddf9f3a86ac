#include "ReviewListController.h"

#include "services/store/NoteBatchReader.h"

#include <QPointer>

ReviewListController::ReviewListController(EntryProvider& provider, QObject* parent)
    : QObject(parent)
    , _provider(provider) {}

QCoro::Task<void> ReviewListController::load() {
    if (!_shown) co_return;
    QPointer<ReviewListController> self(this);
    const quint64 number = ++_loadNumber;
    _isLoading = true;
    _isComplete = false;
    emit changed();
    // A long list is drawn from its first rows while the rest is read.
    std::optional<QList<Entry>> list = co_await query(kFirstRows);
    if (!self || !_shown || number != _loadNumber) co_return;
    if (list && list->size() >= kFirstRows) {
        _entries = std::move(*list);
        _isLoading = false;
        emit changed();
        // The first rows are painted before the whole list is read.
        co_await YieldToEventLoop{};
        if (!self || !_shown || number != _loadNumber) co_return;
        list = co_await query(std::nullopt);
        if (!self || !_shown || number != _loadNumber) co_return;
    }
    _loadFailed = !list.has_value();
    _entries = list ? std::move(*list) : QList<Entry>{};
    _isLoading = false;
    _isComplete = true;
    emit changed();
}

void ReviewListController::showBar(const QString& text, const QString& actionLabel,
                                   std::function<void()> action) {
    MessageBar bar;
    bar.text = text;
    bar.look = MessageBar::Look::tonal;
    bar.actionLabel = actionLabel;
    bar.action = std::move(action);
    bar.duration = MessageBar::kDefaultDuration;
    bar.closeEvenWithAction = true;
    emit message(bar);
}
