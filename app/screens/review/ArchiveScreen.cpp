#include "ArchiveScreen.h"

#include "platform/Async.h"
#include "ui/Icons.h"

namespace {
const QString kTag = QStringLiteral("ArchiveScreen");
}

ArchiveScreen::ArchiveScreen(EntryProvider& provider, QWidget* parent)
    : ReviewScreen(new ArchiveScreenController(provider), ReviewEntryCard::Kind::archive,
                   {QStringLiteral("archive"), QStringLiteral("Archive"),
                    QStringLiteral("archive") + QLatin1String(Icons::kOutlined),
                    QStringLiteral("No archived notes")},
                   parent) {
    _controller = static_cast<ArchiveScreenController*>(controllerBase());
    detach(_controller->load(), kTag);
}

void ArchiveScreen::connectCard(ReviewEntryCard* card) {
    connect(card, &ReviewEntryCard::primaryRequested, this,
            [this](const Entry& entry) { detach(_controller->unarchive(entry.id()), kTag); });
    connect(card, &ReviewEntryCard::secondaryRequested, this,
            [this](const Entry& entry) { detach(_controller->moveToTrash(entry.id()), kTag); });
    connect(card, &ReviewEntryCard::openRequested, this,
            [this](const Entry& entry) { detach(_controller->open(entry.id()), kTag); });
}
