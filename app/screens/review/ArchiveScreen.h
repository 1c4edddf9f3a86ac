#pragma once
// The archive: the archived notes, each opening its detail screen when clicked, with "Unarchive" and
// a move to the trash that "Undo" takes back.

#include "ArchiveScreenController.h"
#include "ReviewScreen.h"

class ArchiveScreen : public ReviewScreen {
    Q_OBJECT
public:
    explicit ArchiveScreen(EntryProvider& provider, QWidget* parent = nullptr);
    ArchiveScreenController& controller() { return *_controller; }

protected:
    void connectCard(ReviewEntryCard* card) override;

private:
    ArchiveScreenController* _controller;
};
