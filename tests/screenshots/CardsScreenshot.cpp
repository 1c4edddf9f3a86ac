// The home list's note cards of every kind, with work pending, pinned and selected.
#include "SampleCardEntries.h"
#include "ScreenshotRegistry.h"
#include "screens/home/EntryCard.h"
#include "ui/Theme.h"

#include <QGridLayout>
#include <QScrollArea>

namespace {

constexpr int kColumns = 3;
constexpr int kCardWidth = 400;

QWidget* makeCards() {
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("cardsPage"));
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, Theme::instance().colors().background);
    page->setPalette(palette);
    auto* grid = new QGridLayout(page);
    grid->setSpacing(Theme::gap);
    grid->setContentsMargins(Theme::margin, Theme::margin, Theme::margin, Theme::margin);
    const QList<Entry> entries = sampleCardEntries(qEnvironmentVariable("LORELIGHT_HOME") + "/pictures", 12);
    for (int i = 0; i < entries.size(); ++i) {
        auto* card = new EntryCard(page);
        card->setEntry(entries[i]);
        card->setFixedWidth(kCardWidth);
        if (i % 4 == 2) card->setPending({.transcription = true});
        if (i % 5 == 4) card->setPending({.tags = true});
        if (i == 6) {
            card->setSelectionMode(true);
            card->setSelected(true);
        }
        grid->addWidget(card, i / kColumns, i % kColumns, Qt::AlignTop);
    }
    grid->setRowStretch(entries.size() / kColumns + 1, 1);
    return page;
}

bool picturesSettled(QWidget* page) {
    for (const EntryCard* card : page->findChildren<EntryCard*>())
        if (card->pictureState() == EntryCard::Picture::loading) return false;
    return true;
}

const ScreenshotRegistry::Registration cards(QStringLiteral("cards"), makeCards, picturesSettled, 50);

} // namespace
