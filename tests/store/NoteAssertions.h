/*
 * Gives tests one call that reports each differing field of two notes, with readable timestamps in
 * the failure messages.
 */
#pragma once
// Field-by-field comparison of notes (Entry has no value equality by design).

#include "models/Entry.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

// Lets gtest show timestamps as ISO text, or <invalid>, in failure messages for the time fields
// compared below.
inline void PrintTo(const Timestamp& t, std::ostream* os) {
    *os << (t.isValid() ? t.toIso().toStdString() : "<invalid>");
}

inline void expectSameNote(const Entry& got, const Entry& want) {
    EXPECT_EQ(got.id(), want.id());
    EXPECT_EQ(got.content(), want.content());
    EXPECT_EQ(got.createdAt(), want.createdAt());
    EXPECT_EQ(got.updatedAt(), want.updatedAt());
    EXPECT_EQ(got.tags(), want.tags());
    EXPECT_EQ(got.categories(), want.categories());
    EXPECT_EQ(got.latitude(), want.latitude());
    EXPECT_EQ(got.longitude(), want.longitude());
    EXPECT_EQ(got.placeName(), want.placeName());
    EXPECT_EQ(got.audioPath(), want.audioPath());
    EXPECT_EQ(got.transcription(), want.transcription());
    EXPECT_EQ(got.audioDuration(), want.audioDuration());
    EXPECT_EQ(got.isDeleted(), want.isDeleted());
    EXPECT_EQ(got.isArchived(), want.isArchived());
    EXPECT_EQ(got.isPinned(), want.isPinned());
    EXPECT_EQ(got.linkContent(), want.linkContent());
    EXPECT_EQ(got.formattedTranscript(), want.formattedTranscript());
    EXPECT_EQ(got.deviceId(), want.deviceId());
    EXPECT_EQ(got.filename(), want.filename());
    EXPECT_EQ(got.aiGeneratedAt(), want.aiGeneratedAt());
    EXPECT_EQ(got.contentSnapshot(), want.contentSnapshot());
    EXPECT_EQ(got.agentTrace(), want.agentTrace());
    // ASSERT on the list sizes returns from this helper before the index loop could read past the
    // shorter list; each mismatch message names the element's index.
    ASSERT_EQ(got.images().size(), want.images().size());
    for (qsizetype i = 0; i < got.images().size(); ++i) {
        const ImageData &g = got.images()[i], &w = want.images()[i];
        EXPECT_EQ(g.filename(), w.filename()) << "image " << i;
        EXPECT_EQ(g.path(), w.path()) << "image " << i;
        EXPECT_EQ(g.text(), w.text()) << "image " << i;
        EXPECT_EQ(g.labels(), w.labels()) << "image " << i;
        EXPECT_EQ(g.description(), w.description()) << "image " << i;
    }
    // Links get the same guard; fetchedAt is compared as a Timestamp and printed through PrintTo
    // above.
    ASSERT_EQ(got.links().size(), want.links().size());
    for (qsizetype i = 0; i < got.links().size(); ++i) {
        const LinkData &g = got.links()[i], &w = want.links()[i];
        EXPECT_EQ(g.url(), w.url()) << "link " << i;
        EXPECT_EQ(g.title(), w.title()) << "link " << i;
        EXPECT_EQ(g.content(), w.content()) << "link " << i;
        EXPECT_EQ(g.fetchedAt(), w.fetchedAt()) << "link " << i;
    }
}
