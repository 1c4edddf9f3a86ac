#pragma once
// How a note's text is laid out on the detail screen: which body it gets, and the checklist form's
// run of Markdown blocks and tappable items. Items are counted in text order from 0, the same count
// Entry::toggleCheckbox uses.

#include "models/Entry.h"

#include <QList>
#include <QString>

namespace NoteBody {
enum class Kind { none, checklist, markdown };
// Checklist only for content with checkbox lines and no formatted transcript; an empty content shows
// no body even when a transcript exists.
Kind bodyKind(const Entry& entry);
// The Markdown a markdown body renders: the formatted transcript when there is one, else the content.
QString markdownText(const Entry& entry);

struct Block {
    bool isItem = false;
    QString text;   // the Markdown of a block, or the whole checkbox line of an item
    int index = -1; // an item's number
};
QList<Block> checklistBlocks(const QString& content);

bool isCheckboxLine(const QString& line);
bool isTicked(const QString& line);
// The text after the six-character marker (empty when there is none).
QString itemText(const QString& line);
} // namespace NoteBody
