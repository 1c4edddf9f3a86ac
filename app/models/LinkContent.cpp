#include "LinkContent.h"

#include "utils/TextWhitespace.h"

QString LinkContent::toString() const {
    return QStringLiteral("LinkContent(url: %1, title: %2)").arg(url, title.value_or(QStringLiteral("null")));
}

QString LinkContent::toSummary() const {
    QString out;
    out += QStringLiteral("---\n**Source:** ") + url + QStringLiteral("\n---\n\n");
    if (title && !title->isEmpty()) out += QStringLiteral("# ") + *title + QStringLiteral("\n\n");
    // A multi-line description is written as it is: only its first line carries the quote mark.
    if (description && !description->isEmpty())
        out += QStringLiteral("> ") + *description + QStringLiteral("\n\n");
    if (content && !content->isEmpty()) out += *content + QLatin1Char('\n');
    return TextWhitespace::trim(out);
}
