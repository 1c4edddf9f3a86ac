// Edits that land while a run has the same note in hand: the fake holds Drive's answer so the edit
// comes exactly inside the upload or the pull, and no edit is lost.

#include "SyncRunFixture.h"

#include "services/store/VersioningService.h"

#include <gtest/gtest.h>

// Edited while its upload is on its way: Drive's copy is not taken for the edited file, the run
// sends the edit too, and the next run finds both sides in step with the edit.
TEST(DriveSyncRace, EditDuringItsUploadGoesUpInTheSameRun) {
    for (const bool onDriveAlready : {false, true}) {
        SCOPED_TRACE(onDriveAlready ? "an update of its Drive file" : "its first upload");
        SyncRunFixture d;
        // Drive's clock runs a minute behind, so a local edit right after a run is newer.
        d.google.setClockOffsetMs(-60000);
        Entry note = d.write(Entry("First words"));
        if (onDriveAlready) {
            ASSERT_TRUE(d.run().success);
            note = d.edit(note, "Second words");
        }
        d.google.hold(SyncRunFixture::isNoteUpload);
        const auto result = d.startRun();
        ASSERT_TRUE(pumpUntil([&] { return d.google.heldCount() == 1; }));
        d.edit(note, "Edited while it went up");
        d.google.releaseHeld();
        ASSERT_TRUE(pumpUntil([&] { return result->has_value(); }));
        ASSERT_TRUE((*result)->success) << (*result)->error.value_or("").toStdString();
        EXPECT_EQ((*result)->pushed, 1);
        EXPECT_EQ(d.driveContent(note), QStringLiteral("Edited while it went up"));

        const auto next = d.run();
        ASSERT_TRUE(next.success);
        EXPECT_EQ(next.pushed, 0);
        EXPECT_EQ(next.pulled, 0);
        EXPECT_EQ(d.driveContent(note), QStringLiteral("Edited while it went up"));
        EXPECT_EQ(d.localContent(note), QStringLiteral("Edited while it went up"));
    }
}

// Edited here while the pull fetches the media of Drive's newer copy: the pull leaves the note
// alone, the local text goes up in the same run, and nothing of it is lost, whether the edit came
// through the app or straight into the file.
TEST(DriveSyncRace, EditDuringItsPullIsKeptAndGoesUp) {
    struct Case {
        const char* name;
        bool throughTheFile;
    };
    for (const Case& c : {Case{"edited in the app", false}, Case{"the file edited by hand", true}}) {
        SCOPED_TRACE(c.name);
        SyncRunFixture d;
        d.google.setClockOffsetMs(-60000);
        const QString image = d.store.imagesDir() + "/cat.jpg";
        writeBytes(image, "CAT");
        const Entry note = d.write(Entry("First words", {.images = QList<ImageData>{ImageData("cat.jpg")}}));
        ASSERT_TRUE(d.run().success);
        const QString mediaId = d.notesIn(*d.sync().folders().media).first().id;
        QFile::remove(image);
        d.editOnDrive(note, "Edited on Drive", d.google.nowMs() + 30000);

        d.google.hold([&](const HttpServerRequest& r) {
            return r.path.endsWith("/files/" + mediaId) && FakeGoogleServer::queryParam(r, "alt") == "media";
        });
        const auto result = d.startRun();
        ASSERT_TRUE(pumpUntil([&] { return d.google.heldCount() == 1; }));
        const QString path = d.store.notesDir() + "/" + *runTask(d.db.getEntryById(note.id()))->filename();
        if (c.throughTheFile) {
            auto onDisk = d.store.readEntryFile(*note.filename()).entry;
            ASSERT_TRUE(onDisk);
            writeBytes(
                path,
                d.store.entryToMarkdown(onDisk->copyWith({.content = "Edited here meanwhile"})).toUtf8());
        } else {
            d.edit(note, "Edited here meanwhile");
        }
        d.google.releaseHeld();
        ASSERT_TRUE(pumpUntil([&] { return result->has_value(); }));
        ASSERT_TRUE((*result)->success) << (*result)->error.value_or("").toStdString();
        EXPECT_EQ((*result)->pulled, 0);
        EXPECT_EQ((*result)->pushed, 1);
        const auto local = d.store.readEntryFile(*runTask(d.db.getEntryById(note.id()))->filename()).entry;
        ASSERT_TRUE(local);
        EXPECT_EQ(local->content(), QStringLiteral("Edited here meanwhile"));
        EXPECT_EQ(d.driveContent(note), QStringLiteral("Edited here meanwhile"));
        EXPECT_TRUE(QFileInfo::exists(image));
    }
}
