#include "RecentSearchesService.h"

#include "platform/Platform.h"

QCoro::Task<QStringList> RecentSearchesService::getRecentSearches() {
    co_return Platform::preferences().getStringList(kPreferenceKey).value_or(QStringList{});
}

QCoro::Task<void> RecentSearchesService::addSearch(QString query) {
    if (query.trimmed().isEmpty()) co_return;
    QStringList list = Platform::preferences().getStringList(kPreferenceKey).value_or(QStringList{});
    list.removeOne(query);
    list.prepend(query);
    if (list.size() > kMaxSearches) list.resize(kMaxSearches);
    Platform::preferences().setStringList(kPreferenceKey, list);
}
