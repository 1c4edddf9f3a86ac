#pragma once
// RecentSearchesService: the last ten questions asked of the notes, newest first and without
// duplicates, in the preference "recent_ai_searches". The home screen makes its own instance.

#include <QCoroTask>
#include <QString>
#include <QStringList>

class RecentSearchesService {
public:
    static inline const QString kPreferenceKey = QStringLiteral("recent_ai_searches");
    static constexpr int kMaxSearches = 10;

    QCoro::Task<QStringList> getRecentSearches();
    // Puts the query (untrimmed) first; a query of white space only changes nothing.
    QCoro::Task<void> addSearch(QString query);
};
