#pragma once
// The skill configuration sheet: the setting tags of one skill note (what happens to the output,
// single or multi-note input, the automatic triggers) edited with chips, a switch and check boxes,
// and saved onto the note. It closes with the note as written, or with nothing when dismissed; a
// dismissed sheet discards its changes.

#include "SkillConfigSheetController.h"
#include "ui/KitButton.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QPushButton;
class QVBoxLayout;
class Spinner;

QCoro::Task<std::optional<Entry>> showSkillConfigSheet(QWidget* context, Entry skillNote);

// A selectable chip whose selected state takes the primary container colour.
class SkillConfigChip : public KitButton {
    Q_OBJECT
public:
    SkillConfigChip(const QString& objectName, const QString& label, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool _selected = false;
};

class SkillConfigSheet : public QWidget {
    Q_OBJECT
public:
    explicit SkillConfigSheet(SkillConfigSheetController* controller, QWidget* parent = nullptr);
    ~SkillConfigSheet() override;

    SkillConfigSheetController* controller() const { return _controller; }

private:
    void _buildHeader(QVBoxLayout* layout);
    void _buildOutput(QVBoxLayout* layout);
    void _buildInput(QVBoxLayout* layout);
    void _buildTriggers(QVBoxLayout* layout);
    void _sync();

    SkillConfigSheetController* _controller;
    QPushButton* _save = nullptr;
    Spinner* _spinner = nullptr;
    QList<SkillConfigChip*> _chips;
    QAbstractButton* _multi = nullptr;
    QList<QAbstractButton*> _triggers;
};
