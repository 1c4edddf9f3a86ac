#pragma once
// The skills screen: every skill as a card (built-in ones with a sparkle, the person's own with a
// person), "New Skill" to make one, a card's tap to edit it in the note editor, and its bin to move
// it to the trash after asking.

#include "SkillsScreenController.h"
#include "ui/Navigator.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class Spinner;

class SkillsScreen : public Screen {
    Q_OBJECT
public:
    explicit SkillsScreen(QWidget* parent = nullptr);
    ~SkillsScreen() override;
    SkillsScreenController& controller() { return *_controller; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _refresh();
    void _restyle();
    void _placeButton();
    QWidget* _card(const Skill& skill);
    QCoro::Task<std::optional<QString>> _askName();

    SkillsScreenController* _controller;
    QWidget* _appBar = nullptr;
    QLabel* _title = nullptr;
    Spinner* _spinner = nullptr;
    QWidget* _emptyState = nullptr;
    QLabel* _emptyIcon = nullptr;
    QLabel* _emptyTitle = nullptr;
    QLabel* _emptyText = nullptr;
    QWidget* _errorState = nullptr;
    QLabel* _errorText = nullptr;
    QScrollArea* _scroll = nullptr;
    QVBoxLayout* _list = nullptr;
    QPushButton* _newSkill = nullptr;
    QLabel* _newSkillIcon = nullptr;
    QLabel* _newSkillLabel = nullptr;
};
