/*
 * Builds a LinkData by moving the URL and each optional field out of a Fields bundle, and renders
 * it as a one-line debug text.
 */
#include "LinkData.h"

LinkData::LinkData(QString url, Fields fields)
    : m_url(std::move(url))
    , m_title(std::move(fields.title))
    , m_content(std::move(fields.content))
    , m_fetchedAt(std::move(fields.fetchedAt)) {}

QString LinkData::toString() const {
    // Built by concatenation: URLs carry percent escapes that QString::arg would take for markers.
    const QString null = QStringLiteral("null");
    // Absent title or time prints as "null", while the content is reduced to its length, so an
    // absent content and an empty one both show as "0 chars".
    return QStringLiteral("LinkData(url: ") + m_url + QStringLiteral(", title: ") + m_title.value_or(null) +
           QStringLiteral(", fetchedAt: ") + (m_fetchedAt ? m_fetchedAt->toIso() : null) +
           QStringLiteral(", content: ") + QString::number(m_content ? m_content->size() : 0) +
           QStringLiteral(" chars)");
}
