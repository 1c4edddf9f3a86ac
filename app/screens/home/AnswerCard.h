#pragma once
// The answer to a question, above the notes it came from: a sparkle, the title "AI Response" and a
// close control, then the answer as GitHub-flavoured Markdown (neither selectable nor with links
// to follow).

#include "ui/CardFrame.h"

class IconButton;
class QLabel;
class MarkdownView;

class AnswerCard : public Card {
    Q_OBJECT
public:
    explicit AnswerCard(QWidget* parent = nullptr);
    void setAnswer(const QString& markdown);
    QString answer() const;

signals:
    void closeRequested();

private:
    void _restyle();
    QLabel* _icon;
    QLabel* _title;
    IconButton* _close;
    MarkdownView* _body;
};
