#include "ReviewListController.h"

#include <QPointer>

ReviewListController::ReviewListController(EntryProvider& provider, QObject* parent)
    : QObject(parent)
    , _provider(provider) {}

QCoro::Task<void> ReviewListController::load() {
    if (!_shown) co_return;
    QPointer<ReviewListController> self(this);
    _isLoading = true;
    emit changed();
    std::optional<QList<Entry>> list = co_await query();
    if (!self || !_shown) co_return;
    _loadFailed = !list.has_value();
    _entries = list ? std::move(*list) : QList<Entry>{};
    _isLoading = false;
    emit changed();
}

void ReviewListController::showBar(const QString& text, const QString& actionLabel,
                                   std::function<void()> action) {
    MessageBar bar;
    bar.text = text;
    bar.look = MessageBar::Look::floating;
    bar.actionLabel = actionLabel;
    bar.action = std::move(action);
    bar.duration = MessageBar::kDefaultDuration;
    bar.closeEvenWithAction = true;
    emit message(bar);
}
