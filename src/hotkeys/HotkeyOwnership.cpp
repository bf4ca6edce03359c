/*
 * Backs the lock-based ownership: shared() returns a process-lifetime instance unless a test
 * instance is installed, acquire() creates the folder and takes a non-blocking exclusive flock,
 * and release() or the destructor unlock and close the descriptor so that acquire() can succeed
 * again later.
 */
#include "hotkeys/HotkeyOwnership.h"

#include "platform/Paths.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
HotkeyOwnership* g_sharedForTesting = nullptr;

QString lockFolder() {
    const QString dataHome = Paths::dataHome();
    // With no data home, the folder and lockFilePath() are empty and acquire() fails without
    // touching the file system.
    if (dataHome.isEmpty()) return {};
    return dataHome + QStringLiteral("/Murmelo");
}
}  // namespace

HotkeyOwnership& HotkeyOwnership::shared() {
    if (g_sharedForTesting) return *g_sharedForTesting;
    // Allocated and never deleted, so its destructor never runs at exit and the lock goes away
    // with the process instead.
    static auto* ownership = new HotkeyOwnership;  // kept for the life of the process
    return *ownership;
}

void HotkeyOwnership::setSharedForTesting(HotkeyOwnership* ownership) { g_sharedForTesting = ownership; }

QString HotkeyOwnership::lockFilePath() {
    const QString folder = lockFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/global-hotkey.lock");
}

HotkeyOwnership::~HotkeyOwnership() {
    if (m_fileDescriptor >= 0) {
        ::flock(m_fileDescriptor, LOCK_UN);
        ::close(m_fileDescriptor);
    }
}

bool HotkeyOwnership::acquire() {
    // A repeated call while owning returns at once, so the held descriptor is never replaced or
    // leaked.
    if (m_isOwner) return true;
    const QString folder = lockFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder)) return false;

    // Close-on-exec: a child process (a file manager opened to reveal a folder) must never
    // inherit the descriptor, or the lock would outlive this process.
    const QByteArray path = QFile::encodeName(lockFilePath());
    const int descriptor = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) return false;
    // LOCK_NB makes flock fail at once when another process holds the lock; the new descriptor is
    // closed and ownership stays false.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return false;
    }
    m_fileDescriptor = descriptor;
    m_isOwner = true;
    return true;
}

void HotkeyOwnership::release() {
    if (m_fileDescriptor < 0) return;
    ::flock(m_fileDescriptor, LOCK_UN);
    ::close(m_fileDescriptor);
    // Resetting to -1 keeps a later release() or the destructor from unlocking or closing the
    // descriptor a second time.
    m_fileDescriptor = -1;
    m_isOwner = false;
}
