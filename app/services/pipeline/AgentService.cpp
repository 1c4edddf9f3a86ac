#include "AgentService.h"

#include "PipelineLog.h"
#include "services/ai/KnowledgeGraphService.h"
#include "services/store/DatabaseService.h"

#include <algorithm>

namespace {
const QString kTag = QStringLiteral("AgentService");
const QString kArrow = QStringLiteral(" → ");
} // namespace

AgentService& AgentService::instance() {
    static AgentService* service = new AgentService();
    return *service;
}

const QRegularExpression& AgentService::_urlRegex() {
    static const QRegularExpression re(QStringLiteral(R"(https?://[^\s)\]>"]+)"),
                                       QRegularExpression::CaseInsensitiveOption |
                                           QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

QStringList AgentService::_extractUrls(const QString& text) {
    QStringList urls;
    auto it = _urlRegex().globalMatch(text);
    while (it.hasNext())
        urls << it.next().captured(0);
    return urls;
}

bool AgentService::_isYouTubeUrl(const QString& url) {
    return url.contains(QLatin1String("youtube.com/watch")) || url.contains(QLatin1String("youtu.be/"));
}

namespace {
QString boundedLine(const QString& line) {
    if (line.size() <= AgentService::maxTraceLineLength) return line;
    qsizetype end = AgentService::maxTraceLineLength - 1;
    if (line.at(end - 1).isHighSurrogate()) --end;
    return line.left(end) + QChar(0x2026);
}
} // namespace

QString AgentService::traceLine(const QString& message) {
    return boundedLine(Timestamp::nowLocal().toIso() + QStringLiteral(": ") + message);
}

QString AgentService::stepLine(const QString& noteId, const QString& message) {
    PipelineLog::info(kTag, QStringLiteral("Agent step [%1]: %2").arg(noteId, message));
    return traceLine(message);
}

QStringList AgentService::extendedTrace(const QStringList& trace, const QStringList& lines) {
    const qsizetype total = trace.size() + lines.size();
    const qsizetype skip = std::max<qsizetype>(0, total - maxTraceLines);
    QStringList out;
    out.reserve(total - skip);
    // Lines of a file written before the bound, or by hand, are cut like new ones.
    for (qsizetype i = skip; i < total; ++i)
        out << boundedLine(i < trace.size() ? trace.at(i) : lines.at(i - trace.size()));
    return out;
}

QStringList AgentService::planPipeline(const Entry& note) const {
    QStringList steps;
    if (note.hasAudio())
        steps << QStringLiteral("Transcribe audio")
              << QStringLiteral("Generate tags & categories from transcript");
    const QStringList images = note.imagePaths();
    if (!images.isEmpty())
        steps << QStringLiteral("Run OCR on %1 image(s)").arg(images.size())
              << QStringLiteral("Label image content")
              << QStringLiteral("Generate tags & categories from image analysis");
    const QStringList urls = _extractUrls(note.content());
    if (!urls.isEmpty()) {
        const bool video =
            std::any_of(urls.begin(), urls.end(), [](const QString& u) { return _isYouTubeUrl(u); });
        if (video)
            steps << QStringLiteral("Fetch YouTube transcript & metadata");
        else
            steps << QStringLiteral("Fetch web page content for %1 URL(s)").arg(urls.size());
        steps << QStringLiteral("Generate tags & categories from link content");
    }
    if (steps.isEmpty()) steps << QStringLiteral("Generate tags & categories");
    PipelineLog::info(kTag, QStringLiteral("Pipeline for entry %1: %2").arg(note.id(), steps.join(kArrow)));
    return steps;
}

QCoro::Task<Entry> AgentService::logStep(Entry note, QString message) {
    const QString line = traceLine(message);
    Entry result = note.copyWith({.agentTrace = extendedTrace(note.agentTrace(), QStringList{line})});
    try {
        auto& db = DatabaseService::instance();
        const std::optional<Entry> fresh = co_await db.getEntryById(note.id());
        if (fresh && !fresh->isDeleted()) {
            result = fresh->copyWith({.agentTrace = extendedTrace(fresh->agentTrace(), QStringList{line})});
            co_await db.updateEntry(result);
        }
    } catch (const std::exception& e) {
        PipelineLog::info(kTag,
                          QStringLiteral("Failed to persist trace step: ") + QString::fromUtf8(e.what()));
    }
    PipelineLog::info(kTag, QStringLiteral("Agent step [%1]: %2").arg(note.id(), message));
    co_return result;
}

QCoro::Task<Entry> AgentService::runRelationshipAgent(Entry note, QList<Entry> candidates) {
    Entry updated = co_await KnowledgeGraphService::instance().updateRelationships(std::move(note),
                                                                                   std::move(candidates));
    const auto n = std::count_if(updated.links().begin(), updated.links().end(),
                                 [](const LinkData& l) { return KnowledgeGraphService::isCrossNoteLink(l); });
    if (n == 0) co_return updated;
    co_return co_await logStep(
        updated, QStringLiteral("AgentService: Relationship agent found %1 related note(s)").arg(n));
}
