#include "EntryDetailScreen.h"

#include "EntryDetailParts.h"
#include "NoteBody.h"
#include "NoteLinks.h"
#include "platform/Async.h"
#include "platform/PlatformInterfaces.h"
#include "services/ai/KnowledgeGraphService.h"
#include "services/store/MarkdownStorageService.h"
#include "ui/Dialogs.h"
#include "ui/FlowLayout.h"
#include "ui/IconButton.h"
#include "ui/IconLabel.h"
#include "ui/Icons.h"
#include "ui/ImagePager.h"
#include "ui/ImageViewer.h"
#include "ui/MarkdownView.h"
#include "ui/MessageBars.h"
#include "ui/Spinner.h"
#include "ui/Theme.h"
#include "utils/DateFormats.h"
#include "widgets/MenuRow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
const QString kTag = QStringLiteral("EntryDetailScreen");
constexpr int kPagerHeight = 400;
constexpr int kColumnWidth = 760;

QString css(const QColor& c) {
    return c.name(QColor::HexArgb);
}

QLabel* label(const QString& text, TextStyle style, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setFont(Theme::instance().font(style));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(color)));
    l->setWordWrap(true);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

QLabel* iconLabel(const QString& icon, int size, const QColor& color, QWidget* parent) {
    auto* l = new IconLabel(icon, parent);
    l->setFont(Theme::instance().iconFont(size));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(color)));
    return l;
}

void clear(QWidget* slot) {
    QLayout* layout = slot->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
}

QWidget* slotWidget(const QString& name, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(Theme::gap);
    return w;
}

QStringList mediaFolders() {
    auto& store = MarkdownStorageService::instance();
    return {store.imagesDir(), store.audioDir()};
}

// The body styles of a note: paragraphs at 16 with room between lines, headings 22 down to 13.
MarkdownStyle noteStyle() {
    MarkdownStyle style = MarkdownStyle::fromTheme();
    style.body.setPixelSize(16);
    const int sizes[6] = {22, 20, 18, 16, 14, 13};
    for (int i = 0; i < 6; ++i) {
        style.headings[i].setPixelSize(sizes[i]);
        style.headings[i].setWeight(QFont::Bold);
    }
    style.code.setPixelSize(13);
    return style;
}
} // namespace

void EntryDetailScreen::registerRoute(Navigator& navigator) {
    navigator.registerRoute(QStringLiteral("detail"), [](const QVariantMap& arguments) -> Screen* {
        return new EntryDetailScreen(arguments.value(QStringLiteral("entryId")).toString());
    });
}

EntryDetailScreen::EntryDetailScreen(QString entryId, QWidget* parent)
    : Screen(parent) {
    setObjectName(QStringLiteral("entryDetailScreen"));
    setAttribute(Qt::WA_StyledBackground);
    _controller = new EntryDetailController(std::move(entryId), _host(), this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    _buildAppBar(outer);

    auto* views = new QWidget(this);
    _views = new QStackedLayout(views);
    outer->addWidget(views, 1);

    _loading = new QWidget(views);
    _loading->setObjectName(QStringLiteral("detailLoading"));
    auto* loadingLayout = new QVBoxLayout(_loading);
    loadingLayout->addWidget(new Spinner(32, 3, _loading), 0, Qt::AlignCenter);
    _views->addWidget(_loading);

    _notFound = _buildNotFound();
    _views->addWidget(_notFound);

    _scroll = new QScrollArea(views);
    _scroll->setObjectName(QStringLiteral("detailScroll"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->installEventFilter(this);
    auto* page = new QWidget(_scroll);
    page->setObjectName(QStringLiteral("detailPage"));
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(Theme::margin, 0, Theme::margin, Theme::margin * 2);
    _column = new QWidget(page);
    _column->setObjectName(QStringLiteral("detailColumn"));
    _column->setMaximumWidth(kColumnWidth);
    centre->addWidget(_column);
    auto* column = new QVBoxLayout(_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Theme::margin);
    _picturesSlot = slotWidget(QStringLiteral("detailPictures"), _column);
    _dateLabel = label({}, TextStyle::labelLarge, Theme::instance().colors().onSurfaceVariant, _column);
    _dateLabel->setObjectName(QStringLiteral("detailDate"));
    _dateLabel->setAlignment(Qt::AlignRight);
    _audio = new AudioPlayerSection(_column);
    _audio->hide();
    _bodySlot = slotWidget(QStringLiteral("detailBody"), _column);
    _linkSlot = slotWidget(QStringLiteral("detailLinkContent"), _column);
    _afterBodySlot = slotWidget(QStringLiteral("detailAfterBody"), _column);
    _debug = new DebugSection(_column);
    for (QWidget* w : {_picturesSlot, static_cast<QWidget*>(_dateLabel), static_cast<QWidget*>(_audio),
                       _bodySlot, _linkSlot, _afterBodySlot, static_cast<QWidget*>(_debug)})
        column->addWidget(w);
    column->addStretch(1);
    _scroll->setWidget(page);
    _views->addWidget(_scroll);

    connect(_audio, &AudioPlayerSection::playPauseClicked, this, &EntryDetailScreen::_playPause);
    connect(_audio, &AudioPlayerSection::seekRequested, this, [this](qint64 ms) {
        if (_playerStarted && _player) _player->seek(ms);
    });
    connect(_debug, &DebugSection::reprocessClicked, this,
            [this] { detach(_controller->reprocess(), kTag); });
    connect(_controller, &EntryDetailController::changed, this, &EntryDetailScreen::_refresh);
    connect(&Theme::instance(), &Theme::settled, this, &EntryDetailScreen::_restyle);
    _restyle();
    _controller->start();
    _refresh();
}

EntryDetailScreen::~EntryDetailScreen() {
    // Leaving the screen lets go of the recording; nothing it reports while it stops reaches the
    // half-destroyed screen.
    if (_player) {
        _player->disconnect(this);
        _player.reset();
    }
}

EntryDetailController::Host EntryDetailScreen::_host() {
    EntryDetailController::Host host;
    host.pushNamed = [](QString route, QVariantMap arguments) -> QCoro::Task<EntryDetailController::Result> {
        co_return co_await Navigator::instance().pushNamed(route, arguments);
    };
    host.close = [this](EntryDetailController::Result result) {
        // Only this screen: whatever may lie on top of it is left alone.
        if (Navigator::instance().top() == this) Navigator::instance().pop(std::move(result));
    };
    host.replaceWith = [this](QString id) {
        if (Navigator::instance().top() != this) return;
        detach(Navigator::instance().pushReplacement(new EntryDetailScreen(id)), kTag);
    };
    host.showMessage = [this](MessageBar bar) {
        if (MessageBars* bars = MessageBars::of(this)) bars->show(std::move(bar));
    };
    host.showProgress = [this](QString text) {
        if (_progress) _progress->finish();
        _progress = new ProgressDialog(this, text);
        _progress->setObjectName(QStringLiteral("skillProgressDialog"));
        _progress->showModal();
    };
    host.hideProgress = [this] {
        if (_progress) _progress->finish();
    };
    host.showResultSheet = [this](SkillOutputType type, EntryDetailController::ApplyAction apply,
                                  QString text, QString name) {
        return _presentResult(type, std::move(apply), text, name);
    };
    return host;
}

void EntryDetailScreen::_buildAppBar(QVBoxLayout* outer) {
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("detailAppBar"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(Theme::gap, Theme::gap, Theme::gap, Theme::gap);
    auto* back = new IconButton(QStringLiteral("detailBackButton"), QStringLiteral("arrow_back"),
                                QStringLiteral("Back"), bar);
    connect(back, &QAbstractButton::clicked, this, [] { detach(Navigator::instance().back(), kTag); });
    row->addWidget(back);
    row->addStretch(1);
    struct Action {
        const char* name;
        const char* icon;
        const char* tooltip;
        std::function<void()> run;
    };
    const QList<Action> actions{
        {"detailPinButton", "push_pin", "Pin", [this] { detach(_controller->togglePin(), kTag); }},
        {"detailSkillsButton", "auto_awesome", "Run a Skill", [this] { detach(showSkillsMenu(), kTag); }},
        {"detailShareButton", "share", "Share", [this] { detach(shareEntry(), kTag); }},
        {"detailEditButton", "edit", "Edit", [this] { detach(_controller->openEditor(), kTag); }},
        {"detailArchiveButton", "archive", "Archive", [this] { detach(_controller->archive(), kTag); }},
        {"detailTrashButton", "delete", "Move to trash", [this] { detach(_controller->trash(), kTag); }},
    };
    for (const Action& a : actions) {
        auto* button = new IconButton(QString::fromLatin1(a.name), QString::fromLatin1(a.icon),
                                      QString::fromLatin1(a.tooltip), bar);
        connect(button, &QAbstractButton::clicked, this, a.run);
        row->addWidget(button);
        _noteActions << button;
    }
    _pinButton = _noteActions.first();
    outer->addWidget(bar);
}

QWidget* EntryDetailScreen::_buildNotFound() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("detailNotFound"));
    auto* column = new QVBoxLayout(view);
    column->addStretch(1);
    const ColorScheme& c = Theme::instance().colors();
    column->addWidget(iconLabel(QStringLiteral("error_outline"), 64, c.error, view), 0, Qt::AlignHCenter);
    auto* title = label(QStringLiteral("Entry not found"), TextStyle::titleLarge, c.onSurface, view);
    title->setObjectName(QStringLiteral("notFoundTitle"));
    title->setAlignment(Qt::AlignHCenter);
    column->addWidget(title);
    auto* id = label(QStringLiteral("ID: ") + _controller->entryId(), TextStyle::bodySmall,
                     c.onSurfaceVariant, view);
    id->setObjectName(QStringLiteral("notFoundId"));
    id->setAlignment(Qt::AlignHCenter);
    column->addWidget(id);
    auto* retry = new QPushButton(QStringLiteral("Retry"), view);
    retry->setObjectName(QStringLiteral("retryButton"));
    retry->setProperty("filled", true);
    connect(retry, &QPushButton::clicked, this, [this] { detach(_controller->load(), kTag); });
    column->addWidget(retry, 0, Qt::AlignHCenter);
    column->addStretch(2);
    return view;
}

void EntryDetailScreen::_restyle() {
    const ColorScheme& c = Theme::instance().colors();
    setStyleSheet(QStringLiteral("#entryDetailScreen, #detailPage { background: %1; }").arg(css(c.surface)));
    if (auto* trash = findChild<IconButton*>(QStringLiteral("detailTrashButton")))
        trash->setIconColor(c.error);
}

bool EntryDetailScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _scroll->viewport() && event->type() == QEvent::Paint && !_firstFramePosted &&
        _controller->view() == EntryDetailController::View::note) {
        _firstFramePosted = true;
        QMetaObject::invokeMethod(_controller, &EntryDetailController::onFirstFrame, Qt::QueuedConnection);
    }
    return Screen::eventFilter(watched, event);
}

void EntryDetailScreen::_refresh() {
    const auto view = _controller->view();
    for (IconButton* b : _noteActions)
        b->setVisible(view == EntryDetailController::View::note);
    if (view == EntryDetailController::View::loading) {
        _views->setCurrentWidget(_loading);
        return;
    }
    if (view == EntryDetailController::View::notFound) {
        _views->setCurrentWidget(_notFound);
        return;
    }
    _views->setCurrentWidget(_scroll);
    _refreshNote(*_controller->entry());
}

void EntryDetailScreen::_refreshNote(const Entry& entry) {
    const ColorScheme& c = Theme::instance().colors();
    _pinButton->setIconName(entry.isPinned() ? QStringLiteral("push_pin")
                                             : QStringLiteral("push_pin") + QLatin1String(Icons::kOutlined));
    _pinButton->setIconColor(entry.isPinned() ? c.primary : c.onSurfaceVariant);
    _pinButton->setTooltipText(entry.isPinned() ? QStringLiteral("Unpin") : QStringLiteral("Pin"));
    _refreshPictures(entry);
    _dateLabel->setText(formatHumanReadableDate(entry.updatedAt()));
    QFont bold = _dateLabel->font();
    bold.setBold(true);
    _dateLabel->setFont(bold);
    _startPlayer(entry);
    _refreshBody(entry);
    _refreshLinkContent(entry);
    _refreshAfterBody(entry);
    _debug->setEntry(entry, _controller->isReprocessing());
}

void EntryDetailScreen::_refreshPictures(const Entry& entry) {
    QStringList paths;
    for (const QString& p : entry.imagePaths())
        if (!p.endsWith(QLatin1String("reindexing_placeholder"))) paths << p;
    const QString key = paths.join(QLatin1Char('\n')) + QLatin1Char('\x1f') +
                        entry.imageDescription().value_or(QString()) + QLatin1Char('\x1f') +
                        entry.imageText().value_or(QString()) + (_showExtractedText ? u'1' : u'0');
    if (key == _picturesKey) return;
    _picturesKey = key;
    clear(_picturesSlot);
    _picturesSlot->setVisible(!paths.isEmpty());
    if (paths.isEmpty()) return;
    const ColorScheme& c = Theme::instance().colors();
    auto* pager = new ImagePager(QStringLiteral("detailPager"), _picturesSlot);
    pager->setFixedHeight(kPagerHeight);
    pager->setPaths(paths);
    connect(pager, &ImagePager::pageClicked, this, &EntryDetailScreen::_openViewer);
    _picturesSlot->layout()->addWidget(pager);
    if (paths.size() >= 2) _picturesSlot->layout()->addWidget(new PageDots(int(paths.size()), _picturesSlot));
    if (entry.hasImageDescription()) {
        auto* description =
            label(*entry.imageDescription(), TextStyle::bodyMedium, c.onSurfaceVariant, _picturesSlot);
        description->setObjectName(QStringLiteral("imageDescription"));
        QFont italic = description->font();
        italic.setItalic(true);
        description->setFont(italic);
        _picturesSlot->layout()->addWidget(description);
    }
    if (entry.hasImageText()) {
        auto* box = new ExtractedTextBox(*entry.imageText(), _showExtractedText, _picturesSlot);
        connect(box, &QAbstractButton::clicked, this, [this] {
            _showExtractedText = !_showExtractedText;
            QMetaObject::invokeMethod(this, &EntryDetailScreen::_refresh, Qt::QueuedConnection);
        });
        _picturesSlot->layout()->addWidget(box);
    }
}

QWidget* EntryDetailScreen::_markdown(const QString& text, QWidget* parent) {
    auto* view = new MarkdownView(parent);
    view->setObjectName(QStringLiteral("noteMarkdown"));
    view->setFitsContent(true);
    view->setImageFolders(mediaFolders());
    view->setLinkHandler(&NoteLinks::open);
    view->setStyle(noteStyle());
    view->setMarkdownText(text);
    return view;
}

void EntryDetailScreen::_refreshBody(const Entry& entry) {
    const NoteBody::Kind kind = NoteBody::bodyKind(entry);
    const bool progress = !entry.content().isEmpty() && entry.hasCheckboxes();
    const QString key = QString::number(int(kind)) + (progress ? u'p' : u'-') +
                        (kind == NoteBody::Kind::checklist ? entry.content() : NoteBody::markdownText(entry));
    if (key == _bodyKey) return;
    _bodyKey = key;
    clear(_bodySlot);
    _bodySlot->setVisible(kind != NoteBody::Kind::none);
    if (kind == NoteBody::Kind::none) return;
    QLayout* layout = _bodySlot->layout();
    if (progress) {
        auto* bar = new ChecklistProgress(_bodySlot);
        bar->setCounts(entry.checkedCount(), entry.totalChecklistItems());
        layout->addWidget(bar);
    }
    if (kind == NoteBody::Kind::markdown) {
        layout->addWidget(_markdown(NoteBody::markdownText(entry), _bodySlot));
        return;
    }
    auto* list = new QWidget(_bodySlot);
    list->setObjectName(QStringLiteral("checklistBody"));
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (const NoteBody::Block& block : NoteBody::checklistBlocks(entry.content())) {
        if (!block.isItem) {
            column->addWidget(_markdown(block.text, list));
            continue;
        }
        auto* item = new ChecklistItemRow(block.index, block.text, list);
        const int index = block.index;
        connect(item, &QAbstractButton::clicked, this,
                [this, index] { _controller->toggleChecklistItem(index); });
        column->addWidget(item);
    }
    layout->addWidget(list);
}

void EntryDetailScreen::_refreshLinkContent(const Entry& entry) {
    const bool pending = _controller->isLinkContentPending();
    const QString key =
        pending ? QStringLiteral("pending") : entry.effectiveLinkContent().value_or(QString());
    if (key == _linkKey) return;
    _linkKey = key;
    clear(_linkSlot);
    _linkSlot->setVisible(pending || entry.hasLinkContent());
    if (pending) {
        _linkSlot->layout()->addWidget(new Spinner(24, 2.5, _linkSlot));
        _linkSlot->layout()->setAlignment(Qt::AlignHCenter);
        return;
    }
    _linkSlot->layout()->setAlignment({});
    if (!entry.hasLinkContent()) return;
    const ColorScheme& c = Theme::instance().colors();
    auto* box = new QWidget(_linkSlot);
    box->setObjectName(QStringLiteral("linkContentBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#linkContentBox { background: %1; border-radius: %2px; }")
                           .arg(css(Theme::withAlpha(c.primary, 0.06)))
                           .arg(Theme::fieldRadius));
    auto* column = new QVBoxLayout(box);
    auto* head = new QHBoxLayout();
    head->addWidget(iconLabel(QStringLiteral("link"), 20, c.primary, box));
    head->addWidget(label(QStringLiteral("Link Content"), TextStyle::titleSmall, c.primary, box), 1);
    column->addLayout(head);
    column->addWidget(_markdown(*entry.effectiveLinkContent(), box));
    _linkSlot->layout()->addWidget(box);
}

void EntryDetailScreen::_refreshAfterBody(const Entry& entry) {
    QList<LinkData> related;
    for (const LinkData& l : entry.links())
        if (KnowledgeGraphService::isCrossNoteLink(l)) related << l;
    QString key = entry.categories().join(QLatin1Char('\x1f')) + QLatin1Char('\x1e');
    const bool hasPlace = entry.latitude() && entry.longitude();
    if (hasPlace) key += entry.placeName().value_or(QStringLiteral("Location captured"));
    key += QLatin1Char('\x1e');
    for (const LinkData& l : related)
        key += l.url() + QLatin1Char('\x1f') + l.title().value_or(QString()) + QLatin1Char('\x1f');
    if (key == _afterBodyKey) return;
    _afterBodyKey = key;
    clear(_afterBodySlot);
    const ColorScheme& c = Theme::instance().colors();
    QLayout* layout = _afterBodySlot->layout();
    if (hasPlace) {
        auto* row = new QWidget(_afterBodySlot);
        row->setObjectName(QStringLiteral("placeRow"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(iconLabel(QStringLiteral("location_on"), 18, c.primary, row));
        h->addWidget(label(entry.placeName().value_or(QStringLiteral("Location captured")),
                           TextStyle::bodyMedium, c.onSurfaceVariant, row),
                     1);
        layout->addWidget(row);
    }
    if (!entry.categories().isEmpty()) {
        auto* chips = new QWidget(_afterBodySlot);
        chips->setObjectName(QStringLiteral("categoryChips"));
        auto* flow = new FlowLayout(chips, Theme::gap, Theme::gap);
        flow->setContentsMargins(0, 0, 0, 0);
        for (const QString& category : entry.categories()) {
            auto* chip = new CategoryChip(category, chips);
            connect(chip, &QAbstractButton::clicked, this,
                    [this, category] { _controller->openCategory(category); });
            flow->addWidget(chip);
        }
        layout->addWidget(chips);
    }
    if (!related.isEmpty()) {
        auto* section = new QWidget(_afterBodySlot);
        section->setObjectName(QStringLiteral("relatedNotes"));
        auto* column = new QVBoxLayout(section);
        column->setContentsMargins(0, Theme::gap, 0, 0);
        column->setSpacing(0);
        auto* head = new QHBoxLayout();
        // The section's rows sit flush, but its heading keeps its own gap beside the icon.
        head->setSpacing(Theme::gap);
        QLabel* icon = iconLabel(QStringLiteral("hub"), 20, c.primary, section);
        icon->setObjectName(QStringLiteral("relatedNotesIcon"));
        head->addWidget(icon);
        QLabel* title = label(QStringLiteral("Related Notes"), TextStyle::titleSmall, c.onSurface, section);
        title->setObjectName(QStringLiteral("relatedNotesTitle"));
        head->addWidget(title, 1);
        column->addLayout(head);
        for (const LinkData& link : related) {
            const QString title =
                link.title() && !link.title()->isEmpty() ? *link.title() : QStringLiteral("Related note");
            auto* row = new MenuRow(QStringLiteral("relatedNoteRow"), QStringLiteral("article"), title, {},
                                    {}, section);
            row->setTrailingIcon(QStringLiteral("chevron_right"));
            const QString id = KnowledgeGraphService::extractNoteId(link).value_or(QString());
            connect(row, &QAbstractButton::clicked, this, [this, id] { _controller->openRelatedNote(id); });
            column->addWidget(row);
        }
        layout->addWidget(section);
    }
    _afterBodySlot->setVisible(layout->count() > 0);
}

void EntryDetailScreen::_openViewer(int index) {
    const QStringList paths = _picturesKey.section(QLatin1Char('\x1f'), 0, 0).split(QLatin1Char('\n'));
    detach(Navigator::instance().push(new ImageViewer(paths, index)), kTag);
}
