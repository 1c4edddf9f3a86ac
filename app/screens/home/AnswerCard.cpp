/*
 * A card that lays out a header row (icon, stretching title, close button) above a Markdown body,
 * and re-emits the close button's click as closeRequested. Fonts and colours are applied only in
 * _restyle, which runs once at construction and again on every Theme::changed, so the card follows
 * theme switches without being rebuilt.
 */
#include "AnswerCard.h"

#include "ui/IconButton.h"
#include "ui/IconLabel.h"
#include "ui/MarkdownView.h"
#include "ui/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

AnswerCard::AnswerCard(QWidget* parent)
    : Card(parent)
    , _icon(new IconLabel(QStringLiteral("auto_awesome"), this))
    , _title(new QLabel(QStringLiteral("AI Response"), this))
    , _close(new IconButton(QStringLiteral("closeAnswer"), QStringLiteral("close"), QStringLiteral("Close"),
                            this))
    , _body(new MarkdownView(this)) {
    setObjectName(QStringLiteral("answerCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(Theme::margin, Theme::gap, Theme::gap, Theme::margin);
    column->setSpacing(Theme::gap / 2);
    auto* header = new QHBoxLayout;
    header->setSpacing(Theme::gap);
    _icon->setObjectName(QStringLiteral("answerIcon"));
    _title->setObjectName(QStringLiteral("answerTitle"));
    _close->setButtonSize(32, 20);
    header->addWidget(_icon);
    header->addWidget(_title, 1);
    header->addWidget(_close);
    column->addLayout(header);
    _body->setObjectName(QStringLiteral("answerText"));
    _body->setFitsContent(true);
    // With no text interaction and a link handler that ignores every URL, the answer can be read
    // but neither selected nor used to navigate.
    _body->setTextInteractionFlags(Qt::NoTextInteraction);
    _body->setFrameShape(QFrame::NoFrame);
    _body->setLinkHandler([](const QUrl&) {});
    column->addWidget(_body);
    connect(_close, &QAbstractButton::clicked, this, &AnswerCard::closeRequested);
    connect(&Theme::instance(), &Theme::changed, this, &AnswerCard::_restyle);
    _restyle();
}

void AnswerCard::setAnswer(const QString& markdown) {
    // Setting is skipped when the Markdown is unchanged, so repeated updates with the same text do
    // not re-render the body.
    if (_body->markdownText() != markdown) _body->setMarkdownText(markdown);
}

QString AnswerCard::answer() const {
    return _body->markdownText();
}

void AnswerCard::_restyle() {
    const Theme& theme = Theme::instance();
    const ColorScheme& c = theme.colors();
    _icon->setFont(theme.iconFont(20));
    _icon->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(c.askStart.name()));
    _title->setFont(theme.font(TextStyle::titleMedium));
    _title->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(c.textLarge.name()));
    // The Markdown style is rebuilt from the current theme on each call, so the body's rendering
    // follows the new colours.
    _body->setStyle(MarkdownStyle::fromTheme());
    _body->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; }"));
}
