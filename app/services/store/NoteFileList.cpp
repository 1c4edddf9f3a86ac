#include "NoteFileList.h"

#include <algorithm>
#include <numeric>

NoteFileList::NoteFileList(const QStringList& paths) {
    qsizetype length = 0;
    for (const QString& path : paths)
        length += path.size();
    m_text.reserve(length);
    m_ends.reserve(size_t(paths.size()));
    for (const QString& path : paths)
        append(path);
}

QStringView NoteFileList::view(qsizetype i) const {
    const qsizetype start = i == 0 ? 0 : m_ends[size_t(i - 1)];
    return QStringView(m_text).mid(start, m_ends[size_t(i)] - start);
}

QString NoteFileList::at(qsizetype i) const {
    return view(i).toString();
}

void NoteFileList::append(QStringView path) {
    m_text += path;
    m_ends.push_back(m_text.size());
}

void NoteFileList::sortFrom(qsizetype first) {
    if (first < 0 || size() - first < 2) return;
    const qsizetype base = first == 0 ? 0 : m_ends[size_t(first - 1)];
    std::vector<qsizetype> order(size_t(size() - first));
    std::iota(order.begin(), order.end(), first);
    std::sort(order.begin(), order.end(), [this](qsizetype a, qsizetype b) { return view(a) < view(b); });
    QString sorted;
    sorted.reserve(m_text.size() - base);
    std::vector<qsizetype> ends;
    ends.reserve(order.size());
    for (const qsizetype i : order) {
        sorted += view(i);
        ends.push_back(base + sorted.size());
    }
    m_text.truncate(base);
    m_text += sorted;
    std::copy(ends.begin(), ends.end(), m_ends.begin() + first);
}

QStringList NoteFileList::mid(qsizetype from, qsizetype count) const {
    QStringList out;
    const qsizetype end = std::min(size(), from + std::max<qsizetype>(0, count));
    out.reserve(std::max<qsizetype>(0, end - from));
    for (qsizetype i = std::max<qsizetype>(0, from); i < end; ++i)
        out << at(i);
    return out;
}
