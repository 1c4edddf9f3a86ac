/*
 * Checks that the audio, text recognition, image labeling and location services, reached through
 * their singletons, answer every request here with a false, empty or absent result. Each test
 * records the console while it runs, so it can check exactly which calls print a line and in what
 * order.
 */
#include "RunTask.h"
#include "platform/Console.h"
#include "services/content/AudioService.h"
#include "services/content/ImageLabelingService.h"
#include "services/content/LocationService.h"
#include "services/content/TextRecognitionService.h"

#include <gtest/gtest.h>

TEST(CaptureServices, AudioAnswersThatNothingIsAvailable) {
    AudioService& audio = AudioService::instance();
    ConsoleCapture console;
    EXPECT_FALSE(runTask(audio.hasPermission()));
    EXPECT_FALSE(runTask(audio.startRecording()));
    EXPECT_EQ(runTask(audio.stopRecording()), std::nullopt);
    runTask(audio.cancelRecording());
    EXPECT_EQ(runTask(audio.transcribeAudio(QStringLiteral("/no/such/file.m4a"))), QString());
    EXPECT_FALSE(audio.isRecording());
    EXPECT_EQ(toString(audio.modelSize()), QStringLiteral("WhisperModelSize.tiny"));
    // Exactly three lines are expected, in call order. Permission, recording state, model size and
    // the cancel call add nothing beyond them.
    EXPECT_EQ(console.lines(),
              (QStringList{QStringLiteral("AudioService: Recording not supported on this platform"),
                           QStringLiteral("AudioService: Not recording"),
                           QStringLiteral("AudioService: Transcription not supported on this platform")}));
}

TEST(CaptureServices, RecognitionLabelsAndLocationAreEmpty) {
    ConsoleCapture console;
    EXPECT_EQ(runTask(TextRecognitionService::instance().recognizeTextFromImages({QStringLiteral("/a.png")})),
              QString());
    EXPECT_EQ(runTask(TextRecognitionService::instance().recognizeTextFromImages({})), QString());
    EXPECT_TRUE(
        runTask(ImageLabelingService::instance().getLabelsFromImages({QStringLiteral("/a.png")})).isEmpty());
    EXPECT_EQ(runTask(LocationService::instance().getCurrentLocation()), std::nullopt);
    // Only the location request prints. Text recognition and labeling return empty results
    // quietly, for one path or for none.
    EXPECT_EQ(console.lines(),
              QStringList{QStringLiteral("LocationService: Not supported on this platform")});
}
