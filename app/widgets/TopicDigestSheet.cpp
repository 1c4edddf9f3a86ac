#include "TopicDigestSheet.h"

#include "ElidedText.h"
#include "ReviewText.h"
#include "RoundedPicture.h"
#include "TintedBox.h"
#include "platform/Async.h"
#include "ui/IconButton.h"
#include "ui/IconLabel.h"
#include "ui/Icons.h"
#include "ui/MessageBars.h"
#include "ui/Navigator.h"
#include "ui/Sheet.h"
#include "ui/Spinner.h"
#include "ui/StillShown.h"
#include "ui/Theme.h"
#include "utils/DateFormats.h"
#include "widgets/SkillResultSheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
const QString kTag = QStringLiteral("TopicDigest");
constexpr double kOpenFraction = 0.6;
constexpr double kMinFraction = 0.4;
constexpr double kMaxFraction = 0.92;
constexpr int kStatisticsSize = 13;
constexpr int kSquare = 44;
constexpr int kSquareRadius = 8;
constexpr int kSquareIcon = 22;
constexpr int kTitleSize = 14;
constexpr int kDateSize = 11;
constexpr int kButtonRadius = 12;
constexpr int kTileRadius = 12;
constexpr int kPickerTitleSize = 16;

QString css(const QColor& c) {
    return c.name(QColor::HexArgb);
}

bool hasAudioPath(const Entry& e) {
    return e.audioPath() && !e.audioPath()->isEmpty();
}

// The leading square of a row: the note's picture, or a tinted square with the kind of note.
class TileSquare : public QWidget {
public:
    TileSquare(const Entry& entry, QWidget* parent)
        : QWidget(parent) {
        setFixedSize(kSquare, kSquare);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        if (const std::optional<QString> picture = ReviewText::firstPicture(entry)) {
            auto* p = new RoundedPicture(kSquare, kSquareRadius, this);
            p->setObjectName(QStringLiteral("digestPicture"));
            p->setPath(*picture);
        } else {
            _icon = hasAudioPath(entry) ? QStringLiteral("mic") : QStringLiteral("article");
        }
    }
    QString icon() const { return _icon; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (_icon.isEmpty()) return;
        const ColorScheme& c = Theme::instance().colors();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::withAlpha(c.primaryContainer, 0.40));
        p.drawRoundedRect(QRectF(rect()), kSquareRadius, kSquareRadius);
        const qreal inset = (kSquare - kSquareIcon) / 2.0;
        Icons::draw(p, QRectF(rect()).adjusted(inset, inset, -inset, -inset), _icon, c.onPrimaryContainer);
    }

private:
    QString _icon;
};

// One note of the digest: its square, its title over its date, and a chevron.
TintedBox* makeTile(const Entry& entry, QWidget* parent) {
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    const QString title = ReviewText::digestTileTitle(entry);
    const QString date = formatCompactDate(entry.createdAt());
    QStringList spoken{title};
    if (hasAudioPath(entry) && title != QStringLiteral("Voice note")) spoken.append(QStringLiteral("voice note"));
    spoken.append(date);
    auto* tile = new TintedBox(QStringLiteral("digestTile"), spoken.join(QStringLiteral(", ")), parent);
    tile->setLook({Qt::transparent, 0, 0, kTileRadius});
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(Theme::gap, Theme::gap, Theme::gap, Theme::gap);
    row->setSpacing(Theme::margin - 4);
    auto* square = new TileSquare(entry, tile);
    square->setObjectName(QStringLiteral("digestSquare"));
    row->addWidget(square, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    auto* text = new ElidedText(QStringLiteral("digestTileTitle"), 2, tile);
    QFont titleFont = theme.font(TextStyle::bodyMedium);
    titleFont.setPixelSize(kTitleSize);
    text->setTextFont(titleFont);
    text->setColor(c.onSurface);
    text->setText(title);
    column->addWidget(text);
    auto* dateLabel = new QLabel(date, tile);
    dateLabel->setObjectName(QStringLiteral("digestTileDate"));
    QFont dateFont = theme.font(TextStyle::bodySmall);
    dateFont.setPixelSize(kDateSize);
    dateLabel->setFont(dateFont);
    dateLabel->setStyleSheet(QStringLiteral("color: %1;").arg(css(Theme::withAlpha(c.onSurface, 0.40))));
    column->addWidget(dateLabel);
    row->addLayout(column, 1);
    auto* chevron = new IconLabel(QStringLiteral("chevron_right"), tile);
    chevron->setFont(theme.iconFont(20));
    chevron->setStyleSheet(QStringLiteral("color: %1;").arg(css(Theme::withAlpha(c.onSurface, 0.40))));
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    for (QWidget* w : tile->findChildren<QWidget*>())
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    return tile;
}

void openDetail(const QString& entryId) {
    QVariantMap arguments;
    arguments.insert(QStringLiteral("entryId"), entryId);
    detach(
        [](QVariantMap a) -> QCoro::Task<void> {
            co_await Navigator::instance().pushNamed(QStringLiteral("detail"), a);
        }(arguments),
        kTag);
}
} // namespace

TopicDigestSheet::TopicDigestSheet(QString topic, QWidget* context, QWidget* parent)
    : QWidget(parent)
    , _controller(new TopicDigestController(std::move(topic), this))
    , _context(context) {
    setObjectName(QStringLiteral("topicDigest"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(Theme::margin + 4, 0, Theme::margin + 4, Theme::margin);
    outer->setSpacing(Theme::gap);

    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    _title = new QLabel(_controller->topic(), this);
    _title->setObjectName(QStringLiteral("digestTopic"));
    titles->addWidget(_title);
    _statistics = new QLabel(this);
    _statistics->setObjectName(QStringLiteral("digestStatistics"));
    titles->addWidget(_statistics);
    header->addLayout(titles, 1);
    auto* close =
        new IconButton(QStringLiteral("digestClose"), QStringLiteral("close"), QStringLiteral("Close"), this);
    connect(close, &QAbstractButton::clicked, this, [this] { Sheet::close(this); });
    header->addWidget(close, 0, Qt::AlignTop);
    outer->addLayout(header);
    _divider = new QWidget(this);
    _divider->setAttribute(Qt::WA_StyledBackground);
    _divider->setFixedHeight(1);
    outer->addWidget(_divider);

    _spinner = new Spinner(28, 3, this);
    _spinner->setObjectName(QStringLiteral("digestSpinner"));
    outer->addWidget(_spinner, 0, Qt::AlignHCenter);
    _empty = new QLabel(QStringLiteral("No notes found for \"%1\"").arg(_controller->topic()), this);
    _empty->setObjectName(QStringLiteral("digestEmpty"));
    _empty->setAlignment(Qt::AlignCenter);
    outer->addWidget(_empty);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("digestList"));
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget(_scroll);
    list->setObjectName(QStringLiteral("digestListContent"));
    _tiles = new QVBoxLayout(list);
    _tiles->setContentsMargins(0, 0, 0, 0);
    _tiles->setSpacing(2);
    _tiles->addStretch(1);
    _scroll->setWidget(list);
    outer->addWidget(_scroll, 1);

    _summarize = new QPushButton(this);
    _summarize->setObjectName(QStringLiteral("digestSummarize"));
    _summarize->setMinimumHeight(Theme::buttonHeight + 8);
    auto* inside = new QHBoxLayout(_summarize);
    inside->setContentsMargins(0, 0, 0, 0);
    inside->setSpacing(Theme::gap);
    inside->addStretch(1);
    _mergeIcon = new IconLabel(QStringLiteral("call_merge"), _summarize);
    inside->addWidget(_mergeIcon);
    _running = new Spinner(16, 2, _summarize);
    inside->addWidget(_running);
    _summarizeLabel = new QLabel(_summarize);
    _summarizeLabel->setObjectName(QStringLiteral("digestSummarizeLabel"));
    inside->addWidget(_summarizeLabel);
    inside->addStretch(1);
    for (QWidget* w : _summarize->findChildren<QWidget*>())
        w->setAttribute(Qt::WA_TransparentForMouseEvents);
    outer->addWidget(_summarize);
    connect(_summarize, &QPushButton::clicked, this, [this] { detach(_controller->summarize(), kTag); });

    QPointer<QWidget> contextGuard = _context;
    _controller->closeSheet = [this] { Sheet::close(this); };
    _controller->message = [contextGuard](MessageBar bar) {
        if (MessageBars* bars = contextGuard ? MessageBars::of(contextGuard) : nullptr) bars->show(bar);
    };
    _controller->pickSkill = [this](QList<Skill> skills, int n) { return _pickSkill(std::move(skills), n); };
    _controller->showResult = [contextGuard](QString output, QString skillName,
                                             TopicDigestController::ApplyAction apply) -> QCoro::Task<void> {
        if (!contextGuard) co_return;
        SkillApply onApply = apply;
        co_await showSkillResultSheet(contextGuard, SkillOutputType::newNote, onApply, output, skillName);
    };
    connect(_controller, &TopicDigestController::changed, this, &TopicDigestSheet::_refresh);
    connect(&Theme::instance(), &Theme::changed, this, &TopicDigestSheet::_restyle);
    _restyle();
    _refresh();
    detach(_controller->load(), kTag);
}

TopicDigestSheet::~TopicDigestSheet() {
    _controller->dispose();
}

void TopicDigestSheet::_buildTiles() {
    if (_tilesBuilt || !_controller->_entries) return;
    _tilesBuilt = true;
    int at = 0;
    for (const Entry& e : *_controller->_entries) {
        TintedBox* tile = makeTile(e, _tiles->parentWidget());
        const QString id = e.id();
        connect(tile, &TintedBox::clicked, this, [this, id] {
            Sheet::close(this);
            openDetail(id);
        });
        _tiles->insertWidget(at++, tile);
    }
}

void TopicDigestSheet::_refresh() {
    const TopicDigestController& c = *_controller;
    const bool loading = !c._entries;
    _statistics->setText(c.statisticsLine());
    _statistics->setVisible(!loading);
    _spinner->setVisible(loading);
    _empty->setVisible(!loading && c._entries->isEmpty());
    _scroll->setVisible(!loading && !c._entries->isEmpty());
    _buildTiles();
    _summarize->setVisible(c.showsSummarize());
    _summarize->setEnabled(!c._running);
    const QString label = c._running ? QStringLiteral("Running…") : QStringLiteral("Summarize in one note");
    _summarizeLabel->setText(label);
    _summarize->setAccessibleName(label);
    _running->setVisible(c._running);
    _mergeIcon->setVisible(!c._running);
}

void TopicDigestSheet::_restyle() {
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    QFont title = theme.font(TextStyle::titleLarge);
    title.setWeight(QFont::Bold);
    _title->setFont(title);
    _title->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.onSurface)));
    QFont statistics = theme.font(TextStyle::bodyMedium);
    statistics.setPixelSize(kStatisticsSize);
    _statistics->setFont(statistics);
    _statistics->setStyleSheet(QStringLiteral("color: %1;").arg(css(Theme::withAlpha(c.onSurface, 0.50))));
    _divider->setStyleSheet(QStringLiteral("background: %1;").arg(css(c.outlineVariant)));
    _empty->setFont(theme.font(TextStyle::bodyMedium));
    _empty->setStyleSheet(QStringLiteral("color: %1;").arg(css(Theme::withAlpha(c.onSurface, 0.40))));
    _scroll->setStyleSheet(QStringLiteral("QScrollArea, #digestListContent { background: transparent; }"));
    _summarizeLabel->setFont(theme.font(TextStyle::labelLarge));
    _summarizeLabel->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(css(c.onPrimary)));
    _mergeIcon->setFont(theme.iconFont(20));
    _mergeIcon->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(c.onPrimary)));
    _summarize->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: %3px; }"
                       "QPushButton:disabled { background: %4; }")
            .arg(css(c.primary), css(c.onPrimary))
            .arg(kButtonRadius)
            .arg(css(Theme::withAlpha(c.primary, 0.6))));
    _running->setColor(c.onPrimary);
    if (auto* close = findChild<IconButton*>(QStringLiteral("digestClose")))
        close->setIconColor(Theme::withAlpha(c.onSurface, 0.40));
}

QCoro::Task<std::optional<Skill>> TopicDigestSheet::_pickSkill(QList<Skill> skills, int noteCount) {
    auto* picker = new QWidget;
    picker->setObjectName(QStringLiteral("skillPicker"));
    auto* column = new QVBoxLayout(picker);
    column->setContentsMargins(Theme::margin, 0, Theme::margin, Theme::margin);
    auto* heading = new QLabel(QStringLiteral("Run Skill on %1 Notes").arg(noteCount), picker);
    heading->setObjectName(QStringLiteral("skillPickerTitle"));
    QFont headingFont = Theme::instance().font(TextStyle::titleMedium);
    headingFont.setPixelSize(kPickerTitleSize);
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    column->addWidget(heading);
    const ColorScheme& c = Theme::instance().colors();
    for (int i = 0; i < skills.size(); ++i) {
        auto* row = new TintedBox(QStringLiteral("skillPickerRow"), skills[i].name(), picker);
        row->setAccessibleDescription(skills[i].description());
        row->setLook({Qt::transparent, 0, 0, kTileRadius});
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(Theme::gap, Theme::gap, Theme::gap, Theme::gap);
        auto* icon = new IconLabel(QStringLiteral("auto_awesome"), row);
        icon->setFont(Theme::instance().iconFont(Theme::iconSize));
        icon->setStyleSheet(QStringLiteral("color: %1;").arg(css(c.primary)));
        line->addWidget(icon);
        auto* texts = new QVBoxLayout;
        auto* name = new QLabel(skills[i].name(), row);
        name->setFont(Theme::instance().font(TextStyle::bodyLarge));
        texts->addWidget(name);
        auto* description = new ElidedText(QStringLiteral("skillPickerDescription"), 1, row);
        description->setText(skills[i].description());
        description->setTextFont(Theme::instance().font(TextStyle::bodySmall));
        description->setColor(c.onSurfaceVariant);
        description->setVisible(!skills[i].description().isEmpty());
        texts->addWidget(description);
        line->addLayout(texts, 1);
        for (QWidget* w : row->findChildren<QWidget*>())
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(row, &TintedBox::clicked, picker, [picker, i] { Sheet::close(picker, i); });
        column->addWidget(row);
    }
    StillShown shown(this);
    const QVariant chosen = co_await Sheet::open(
        _context ? _context.data() : window(), picker,
        SheetOptions{
            .heightFraction = 0.9, .fitContent = true, .objectName = QStringLiteral("skillPickerSheet")});
    const int index = chosen.isValid() ? chosen.toInt() : -1;
    if (!shown || index < 0 || index >= skills.size()) co_return std::nullopt;
    co_return skills[index];
}

QCoro::Task<void> showTopicDigestSheet(QWidget* context, QString topic) {
    auto* digest = new TopicDigestSheet(std::move(topic), context);
    co_await Sheet::open(context, digest,
                         SheetOptions{.heightFraction = kOpenFraction,
                                      .minFraction = kMinFraction,
                                      .maxFraction = kMaxFraction,
                                      .objectName = QStringLiteral("topicDigestSheet"),
                                      .cornerRadius = 20});
}
