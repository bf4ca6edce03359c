// FolderEvents on inotify: one descriptor per watched folder, read through a
// QSocketNotifier on the main thread whenever the kernel has events.
#include "platform/FolderEvents.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace {
// Entries added, rewritten, renamed or removed, and the folder itself going away.
constexpr uint32_t kEventMask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR;

class InotifyFolderEvents final : public FolderEvents {
public:
    explicit InotifyFolderEvents(int descriptor) : m_descriptor(descriptor) {
        m_notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
    }
    ~InotifyFolderEvents() override {
        delete m_notifier;
        ::close(m_descriptor);
    }

private:
    // Reads everything pending; the contents do not matter, only that something happened.
    void drain() {
        alignas(struct inotify_event) char buffer[16384];
        bool any = false;
        while (true) {
            const ssize_t count = ::read(m_descriptor, buffer, sizeof buffer);
            if (count > 0) {
                any = true;
                continue;
            }
            if (count < 0 && errno == EINTR) continue;
            break;  // EAGAIN: drained
        }
        if (any) emit changed();
    }

    int m_descriptor;
    QSocketNotifier* m_notifier = nullptr;
};
}  // namespace

std::unique_ptr<FolderEvents> FolderEvents::watch(const QString& path, QString* error) {
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    if (::inotify_add_watch(descriptor, QFile::encodeName(path).constData(), kEventMask) < 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(descriptor);
        return nullptr;
    }
    return std::make_unique<InotifyFolderEvents>(descriptor);
}
