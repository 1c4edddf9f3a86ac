#pragma once
// One task of the queue screen: the kind's round icon (in the primary colour with a turning ring
// while the task runs), the kind's title, the note line and the footer, and at the right the status
// chip (the running task, or the task the queue waits with) and, for a waiting task, the
// "Remove task" button. Painted from the theme; reused for other tasks as the list scrolls.

#include "TaskQueueTexts.h"
#include "ui/CardFrame.h"

#include <optional>

class IconButton;
class Spinner;

class TaskCard : public Card {
    Q_OBJECT
public:
    explicit TaskCard(QWidget* parent = nullptr);

    void setTask(const QueuedTask& task, bool isRunning, bool removable, const QString& noteLine);
    void setChip(const std::optional<StatusChipLook>& chip);

    QString taskId() const { return _taskId; }
    QString title() const { return _title; }
    QString noteLine() const { return _noteLine; }
    QString footer() const { return _footer; }
    QString iconName() const { return _icon; }
    bool isRunning() const { return _running; }
    // The chip's text as shown; empty without a chip.
    QString chipText() const { return _chip ? _chip->text : QString(); }
    std::optional<ChipTone> chipTone() const { return _chip ? std::optional(_chip->tone) : std::nullopt; }
    // The colour the chip is drawn in.
    static QColor toneColor(ChipTone tone);

    QSize sizeHint() const override;
    // Every task card has this height.
    static int cardHeight();

signals:
    void removeRequested(const QString& taskId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void _name();
    void _place();
    QRectF _chipRect() const;

    QString _taskId, _title, _noteLine, _footer, _icon;
    bool _running = false;
    std::optional<StatusChipLook> _chip;
    IconButton* _remove;
    Spinner* _ring;
};
