#pragma once
// The detail screen's own pieces: checklist items and progress, the audio player controls and the
// debug box. Each draws plain values it is given; the screen feeds them from its controller.

#include "ui/KitButton.h"

#include <QString>
#include <QWidget>

#include <functional>

class Entry;
class IconButton;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

// "0:07", "12:30": whole minutes, then the seconds as two digits.
QString formatDuration(qint64 milliseconds);

// One checkbox line: a tick circle and the line's text after its marker; the whole row takes the click.
class ChecklistItemRow : public KitButton {
    Q_OBJECT
public:
    ChecklistItemRow(int index, const QString& line, QWidget* parent = nullptr);
    bool isTicked() const { return _ticked; }
    QString itemText() const { return _text; }
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool _ticked;
    QString _text;
};

// "<checked> / <total>" over a thin bar.
class ChecklistProgress : public QWidget {
    Q_OBJECT
public:
    explicit ChecklistProgress(QWidget* parent = nullptr);
    void setCounts(int checked, int total);
    QString text() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int _checked = 0;
    int _total = 0;
};

// A play/pause button beside a position slider, the position and length under it.
class AudioPlayerSection : public QWidget {
    Q_OBJECT
public:
    explicit AudioPlayerSection(QWidget* parent = nullptr);
    void setState(bool playing, qint64 positionMs, qint64 durationMs);
    // Play and the slider are off while there is nothing to play.
    void setPlayable(bool playable);
    QSlider* slider() const { return _slider; }

signals:
    void playPauseClicked();
    void seekRequested(qint64 positionMs);

private:
    IconButton* _play;
    QSlider* _slider;
    QLabel* _position;
    QLabel* _duration;
};

// "Show Debug Info", or the box of the note's processing details with "Re-process Entry".
class DebugSection : public QWidget {
    Q_OBJECT
public:
    explicit DebugSection(QWidget* parent = nullptr);
    void setEntry(const Entry& entry, bool reprocessing);
    bool isExpanded() const { return _expanded; }
    // The box's lines as shown.
    QStringList lines() const;

signals:
    void reprocessClicked();

private:
    void _rebuild();
    bool _expanded = false;
    bool _reprocessing = false;
    QStringList _lines;
    QVBoxLayout* _layout;
};

// "Extracted Text" with its arrow, in a shaded box that a tap opens and closes; open, the text
// shows inside the box under the heading.
class ExtractedTextBox : public KitButton {
    Q_OBJECT
public:
    ExtractedTextBox(const QString& text, bool open, QWidget* parent = nullptr);
    bool isOpen() const { return _open; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool _open;
};

// A category: a filled pill in the primary colour with the name in small bold capitals.
class CategoryChip : public KitButton {
    Q_OBJECT
public:
    CategoryChip(const QString& category, QWidget* parent = nullptr);
    QString category() const { return _category; }
    QString shownText() const { return _category.toUpper(); }
    // White on the primary pill in either theme.
    static QColor textColor() { return Qt::white; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QFont _font() const;
    QString _category;
};
