#pragma once
// NoteFileList: the relative paths of a folder listing, kept as one string and the offset where
// each path ends. A QStringList holds every name in an allocation of its own, several times the
// name's size; for a million notes that is about a third of a rebuild's memory outside the page
// cache, and freeing it takes a long turn of whichever thread lets it go.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

class NoteFileList {
public:
    NoteFileList() = default;
    // Implicit: a list of names becomes one of these wherever one is wanted.
    NoteFileList(const QStringList& paths);

    qsizetype size() const { return qsizetype(m_ends.size()); }
    bool isEmpty() const { return m_ends.empty(); }
    QString at(qsizetype i) const;
    // The path without a copy; valid while the list is unchanged.
    QStringView view(qsizetype i) const;
    // The paths from `from`, at most `count` of them.
    QStringList mid(qsizetype from, qsizetype count) const;
    QStringList toStringList() const { return mid(0, size()); }

    void append(QStringView path);
    // Puts the paths from `first` on in the order QStringList::sort gives.
    void sortFrom(qsizetype first);

private:
    QString m_text;
    std::vector<qsizetype> m_ends;
};
