#include "screens/detail/NoteBody.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

namespace {
using NoteBody::Block;

TEST(NoteBody, FiveLinesMakeABlockTwoItemsAndABlock) {
    const QString content = "Groceries\n- [ ] milk\n\n- [x] bread\nthat is all";
    const QList<Block> blocks = NoteBody::checklistBlocks(content);
    ASSERT_EQ(blocks.size(), 4);
    EXPECT_FALSE(blocks[0].isItem);
    EXPECT_EQ(blocks[0].text, "Groceries");
    EXPECT_TRUE(blocks[1].isItem);
    EXPECT_EQ(blocks[1].index, 0);
    EXPECT_EQ(blocks[1].text, "- [ ] milk");
    EXPECT_TRUE(blocks[2].isItem);
    EXPECT_EQ(blocks[2].index, 1);
    EXPECT_EQ(blocks[2].text, "- [x] bread");
    EXPECT_FALSE(blocks[3].isItem);
    EXPECT_EQ(blocks[3].text, "that is all");
    // The second item's tap rewrites its marker and nothing else.
    EXPECT_EQ(Entry::toggleCheckbox(content, blocks[2].index),
              "Groceries\n- [ ] milk\n\n- [ ] bread\nthat is all");
}

TEST(NoteBody, WhatCountsAsAnItem) {
    struct Case {
        QString line;
        bool item;
        bool ticked;
        QString text;
    };
    const QList<Case> cases{
        {"- [ ] open", true, false, "open"},    {"- [x] done", true, true, "done"},
        {"- [X] done", true, true, "done"},     {"- [ ] ", true, false, ""},
        {"* [ ] starred", false, false, ""},    {" - [ ] indented", false, false, ""},
        {"- [y] other mark", false, false, ""}, {"- [ ]no space", false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(NoteBody::isCheckboxLine(c.line), c.item);
        if (!c.item) continue;
        EXPECT_EQ(NoteBody::isTicked(c.line), c.ticked);
        EXPECT_EQ(NoteBody::itemText(c.line), c.text);
    }
    EXPECT_EQ(Entry::toggleCheckbox("- [X] done", 0), "- [ ] done");
    // Text that is not an item stays in a Markdown block.
    const QList<Block> blocks = NoteBody::checklistBlocks("* [ ] starred\n - [ ] indented");
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_FALSE(blocks[0].isItem);
}

TEST(NoteBody, TheTranscriptWinsOverTheChecklist) {
    const Entry list("- [ ] call back");
    const Entry transcribed("- [ ] call back", {.formattedTranscript = QStringLiteral("**Call** back")});
    const Entry voiceOnly(
        "", {.audioPath = QStringLiteral("a.m4a"), .formattedTranscript = QStringLiteral("said")});
    EXPECT_EQ(NoteBody::bodyKind(list), NoteBody::Kind::checklist);
    EXPECT_EQ(NoteBody::bodyKind(transcribed), NoteBody::Kind::markdown);
    EXPECT_EQ(NoteBody::markdownText(transcribed), "**Call** back");
    EXPECT_EQ(NoteBody::bodyKind(voiceOnly), NoteBody::Kind::none);
}
} // namespace
