#include "FileSizeLimit.h"
#include "Plugins.h"
#include "TestEnvironment.h"
#include "platform/AppPaths.h"
#include "platform/Console.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(AppPaths, HomeMovesEverythingUnderOneFolder) {
    const QString home = TestEnvironment::home();
    EXPECT_EQ(AppPaths::documentsDir(), home + QStringLiteral("/Documents"));
    EXPECT_EQ(AppPaths::databasesDir(), home + QStringLiteral("/databases"));
    EXPECT_EQ(AppPaths::preferencesFile(), home + QStringLiteral("/preferences.json"));
}

TEST(Preferences, ValuesPersistAcrossInstancesWithTheirTypes) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    {
        JsonPreferenceStore prefs(path);
        EXPECT_TRUE(prefs.setString(QStringLiteral("name"), QStringLiteral("ünï")));
        EXPECT_TRUE(prefs.setInt(QStringLiteral("count"), 1781524800000LL));
        EXPECT_TRUE(prefs.setStringList(QStringLiteral("list"), {QStringLiteral("a"), QStringLiteral("b")}));
        EXPECT_TRUE(prefs.setString(QStringLiteral("gone"), QStringLiteral("x")));
        EXPECT_TRUE(prefs.remove(QStringLiteral("gone")));
    }
    JsonPreferenceStore again(path);
    EXPECT_EQ(again.getString(QStringLiteral("name")), QStringLiteral("ünï"));
    EXPECT_EQ(again.getInt(QStringLiteral("count")), 1781524800000LL);
    EXPECT_EQ(again.getStringList(QStringLiteral("list")),
              (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_FALSE(again.containsKey(QStringLiteral("gone")));
    // A value read with the wrong type is absent, not converted.
    EXPECT_FALSE(again.getInt(QStringLiteral("name")).has_value());
    EXPECT_FALSE(again.getString(QStringLiteral("count")).has_value());
}

TEST(Preferences, DamagedFileStartsEmpty) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("{not json");
    f.close();
    JsonPreferenceStore prefs(path);
    EXPECT_TRUE(prefs.keys().isEmpty());
    EXPECT_TRUE(prefs.setString(QStringLiteral("k"), QStringLiteral("v")));
    JsonPreferenceStore again(path);
    EXPECT_EQ(again.getString(QStringLiteral("k")), QStringLiteral("v"));
}

TEST(Preferences, AChangeThatCannotBeSavedIsReportedAndLeavesTheFileWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    JsonPreferenceStore prefs(path);
    ASSERT_TRUE(prefs.setString(QStringLiteral("name"), QStringLiteral("kept")));
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray saved = before.readAll();
    before.close();

    ConsoleCapture console;
    bool stored = true;
    {
        const FileSizeLimit limit(1024); // the new file breaks off mid-write
        stored = prefs.setString(QStringLiteral("long"), QString(8000, u'x'));
    }

    EXPECT_FALSE(stored);
    EXPECT_TRUE(console.contains(QStringLiteral("Preferences: could not save: ")))
        << console.lines().join(QLatin1Char('\n')).toStdString();
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), saved);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("prefs.json")});
}

TEST(Preferences, AValueSetToWhatItIsWritesNothing) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    JsonPreferenceStore prefs(path);
    ASSERT_TRUE(prefs.setString(QStringLiteral("name"), QStringLiteral("kept")));
    ASSERT_TRUE(prefs.setInt(QStringLiteral("count"), 7));
    ASSERT_TRUE(prefs.setStringList(QStringLiteral("list"), {QStringLiteral("a")}));
    // Gone from the disk: any write would bring the file back.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_TRUE(prefs.setString(QStringLiteral("name"), QStringLiteral("kept")));
    EXPECT_TRUE(prefs.setInt(QStringLiteral("count"), 7));
    EXPECT_TRUE(prefs.setStringList(QStringLiteral("list"), {QStringLiteral("a")}));
    EXPECT_FALSE(QFile::exists(path));
    // The same text as a number, or another value, is a change.
    EXPECT_TRUE(prefs.setString(QStringLiteral("count"), QStringLiteral("7")));
    JsonPreferenceStore again(path);
    EXPECT_EQ(again.getString(QStringLiteral("count")), QStringLiteral("7"));
    EXPECT_EQ(again.getString(QStringLiteral("name")), QStringLiteral("kept"));
}

TEST(Preferences, AValueWhoseSaveFailedIsSavedWhenSetAgain) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.json"));
    JsonPreferenceStore prefs(path);
    const QString value(8000, u'x');
    {
        ConsoleCapture console;
        const FileSizeLimit limit(1024);
        ASSERT_FALSE(prefs.setString(QStringLiteral("long"), value));
    }
    EXPECT_TRUE(prefs.setString(QStringLiteral("long"), value));
    EXPECT_EQ(JsonPreferenceStore(path).getString(QStringLiteral("long")), value);
}

TEST(Preferences, RegisteredStoreUsesTheHomeFolder) {
    Platform::preferences().setString(QStringLiteral("probe"), QStringLiteral("1"));
    EXPECT_TRUE(QFile::exists(TestEnvironment::home() + QStringLiteral("/preferences.json")));
}
