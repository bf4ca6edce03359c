// The ownership lock within one process (each HotkeyOwnership opens its own descriptor, so
// a second instance competes like a second copy); across processes in InstanceGateTest.
#include "hotkeys/HotkeyOwnership.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
TEST(HotkeyOwnershipTest, OneOwnerAtATimeUntilReleased) {
    HotkeyOwnership first, second;
    ASSERT_TRUE(first.acquire());
    const int descriptor = first.fileDescriptor();
    EXPECT_TRUE(first.acquire());
    EXPECT_EQ(first.fileDescriptor(), descriptor) << "no second descriptor";

    EXPECT_FALSE(second.acquire());
    EXPECT_FALSE(second.isOwner());
    EXPECT_EQ(second.fileDescriptor(), -1);

    first.release();
    EXPECT_FALSE(first.isOwner());
    EXPECT_EQ(first.fileDescriptor(), -1);
    EXPECT_EQ(fcntl(descriptor, F_GETFD), -1) << "the descriptor was closed";
    EXPECT_TRUE(second.acquire());
    second.release();
    second.release();  // nothing left to give back
}

TEST(HotkeyOwnershipTest, CreatesItsFolderAndIgnoresAStaleFile) {
    const QString folder = Paths::dataHome() + QStringLiteral("/Murmelo");
    QDir(folder).removeRecursively();
    {
        HotkeyOwnership ownership;
        ASSERT_TRUE(ownership.acquire());
        EXPECT_EQ(HotkeyOwnership::lockFilePath(), folder + QStringLiteral("/global-hotkey.lock"));
        EXPECT_EQ(QFile::permissions(HotkeyOwnership::lockFilePath()),
                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        // Close-on-exec: a child process never inherits the lock.
        EXPECT_TRUE(fcntl(ownership.fileDescriptor(), F_GETFD) & FD_CLOEXEC);
    }  // destroyed without release(): the lock goes with the descriptor
    EXPECT_TRUE(QFile::exists(HotkeyOwnership::lockFilePath())) << "the file is never deleted";
    HotkeyOwnership next;
    EXPECT_TRUE(next.acquire());
}

TEST(HotkeyOwnershipTest, AFolderThatCannotBeCreatedGivesFalse) {
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    const QString blocker = Paths::temporary() + QStringLiteral("/vellicor-lock-blocker-%1").arg(getpid());
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));  // a file where the data folder should be
    file.close();
    qputenv("XDG_DATA_HOME", blocker.toUtf8());
    HotkeyOwnership ownership;
    EXPECT_FALSE(ownership.acquire());
    EXPECT_FALSE(ownership.isOwner());
    qputenv("XDG_DATA_HOME", previous);
    QFile::remove(blocker);
}
}  // namespace
