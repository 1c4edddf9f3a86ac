#pragma once
// The topic digest: a bottom sheet with the topic, how many notes were saved over which months, the
// notes themselves (each opening its detail screen), and, with two or more, "Summarize in one note".

#include "TopicDigestController.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

class ElidedText;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class Spinner;

// Opens the digest of `topic` over `context`'s window and finishes when it closes.
QCoro::Task<void> showTopicDigestSheet(QWidget* context, QString topic);

// The sheet's content: draws the controller's state and forwards the person's clicks.
class TopicDigestSheet : public QWidget {
    Q_OBJECT
public:
    // `context` is where message bars and the sheets opened from here go: it outlives this sheet.
    TopicDigestSheet(QString topic, QWidget* context, QWidget* parent = nullptr);
    ~TopicDigestSheet() override;
    TopicDigestController& controller() { return *_controller; }

private:
    void _refresh();
    void _restyle();
    void _buildTiles();
    QCoro::Task<std::optional<Skill>> _pickSkill(QList<Skill> skills, int noteCount);

    TopicDigestController* _controller;
    QPointer<QWidget> _context;
    QLabel* _title = nullptr;
    QLabel* _statistics = nullptr;
    QWidget* _divider = nullptr;
    Spinner* _spinner = nullptr;
    QLabel* _empty = nullptr;
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _tiles = nullptr;
    QPushButton* _summarize = nullptr;
    Spinner* _running = nullptr;
    QLabel* _mergeIcon = nullptr;
    QLabel* _summarizeLabel = nullptr;
    bool _tilesBuilt = false;
};
