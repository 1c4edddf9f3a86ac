#include "Plugins.h"
#include "RunTask.h"

#include <QUuid>

#include <gtest/gtest.h>

// Runs against the real Secret Service: the test command starts a session bus with an unlocked
// gnome-keyring. Without a session bus there is nothing to test against.
TEST(SecureStore, ValueWrittenThroughKeychainReadsBack) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    KeychainSecureStore store(QStringLiteral("LorelightTest"));
    const QString key = QStringLiteral("probe-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString value = QStringLiteral("{\"access_token\":\"ya29.ünï\"}");
    auto writeError = runTask(store.write(key, value));
    ASSERT_FALSE(writeError.has_value()) << writeError->toStdString();
    auto read = runTask(store.read(key));
    ASSERT_FALSE(read.error.has_value()) << read.error->toStdString();
    EXPECT_EQ(read.value, value);
    EXPECT_FALSE(runTask(store.remove(key)).has_value());
    auto after = runTask(store.read(key));
    EXPECT_FALSE(after.value.has_value());
    EXPECT_FALSE(after.error.has_value());
}
