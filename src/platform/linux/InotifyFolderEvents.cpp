// FolderEvents on inotify: one descriptor per watched folder, read through a
// QSocketNotifier on the main thread whenever the kernel has events.
#include "platform/FolderEvents.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Entries added, rewritten, renamed or removed, and the folder itself going away.
constexpr uint32_t kEventMask = IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                                IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR;

class InotifyFolderEvents final : public FolderEvents {
public:
    InotifyFolderEvents(int descriptor, QByteArray path, const struct stat& folder)
        : m_descriptor(descriptor), m_path(std::move(path)), m_device(folder.st_dev), m_inode(folder.st_ino) {
        m_notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { drain(); });
    }
    ~InotifyFolderEvents() override {
        delete m_notifier;
        ::close(m_descriptor);
    }

private:
    // Reads everything pending. Of the events only one thing matters besides that something
    // happened: whether the folder itself went away. The kernel says so (a removed watch),
    // and the path is asked too, since a folder made again under the same name is a new one
    // that this watch never hears from, even when it gets the old inode number back.
    void drain() {
        alignas(struct inotify_event) char buffer[16384];
        bool any = false;
        bool folderWentAway = false;
        while (true) {
            const ssize_t count = ::read(m_descriptor, buffer, sizeof buffer);
            if (count > 0) {
                any = true;
                folderWentAway = folderWentAway || namesTheFolderGoing(buffer, size_t(count));
                continue;
            }
            if (count < 0 && errno == EINTR) continue;
            break;  // EAGAIN: drained
        }
        if (!any || m_gone) return;
        if (!folderWentAway && isStillTheWatchedFolder()) {
            emit changed();
            return;
        }
        m_gone = true;
        emit folderGone();
    }

    // The records are whole, each a header and its name; a record that would run past
    // the bytes read ends the walk.
    static bool namesTheFolderGoing(const char* bytes, size_t size) {
        constexpr uint32_t kFolderGoing = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
        size_t offset = 0;
        while (size - offset >= sizeof(struct inotify_event)) {
            struct inotify_event header {};
            std::memcpy(&header, bytes + offset, sizeof header);
            if (header.mask & kFolderGoing) return true;
            if (header.len > size - offset - sizeof header) break;
            offset += sizeof header + header.len;
        }
        return false;
    }

    bool isStillTheWatchedFolder() const {
        struct stat now {};
        return ::stat(m_path.constData(), &now) == 0 && now.st_dev == m_device && now.st_ino == m_inode;
    }

    int m_descriptor;
    QByteArray m_path;
    dev_t m_device;
    ino_t m_inode;
    bool m_gone = false;
    QSocketNotifier* m_notifier = nullptr;
};
}  // namespace

std::unique_ptr<FolderEvents> FolderEvents::watch(const QString& path, QString* error) {
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    const QByteArray encoded = QFile::encodeName(path);
    struct stat folder {};
    if (::inotify_add_watch(descriptor, encoded.constData(), kEventMask) < 0 || ::stat(encoded.constData(), &folder) != 0) {
        if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(descriptor);
        return nullptr;
    }
    return std::make_unique<InotifyFolderEvents>(descriptor, encoded, folder);
}
