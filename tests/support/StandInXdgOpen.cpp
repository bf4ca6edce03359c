/*
 * Writes a shell script named xdg-open into a temporary folder and puts that folder first on PATH,
 * so the code under test starts it instead of the desktop's. Each run of the script leaves a
 * started-<pid> file with its process id and arguments, which starts() reads back. A keepsRunning
 * run and this object talk through marker files in the same folder: release() creates one, ended()
 * looks for one. The destructor releases such runs and restores PATH.
 */
#include "support/StandInXdgOpen.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

QByteArray behaviourLines(StandInXdgOpen::Behaviour behaviour) {
    using Behaviour = StandInXdgOpen::Behaviour;
    switch (behaviour) {
        case Behaviour::succeeds:
            return "exit 0\n";
        case Behaviour::fails:
            return "exit 3\n";
        case Behaviour::crashes:
            return "kill -KILL $$\n";
        // The ended-<pid> marker is written only once the loop has stopped, so ended() sees only
        // runs that reached their end; its error output is dropped because the folder may already
        // be gone.
        case Behaviour::keepsRunning:
            // Also ends once the folder is gone, so a forgotten stand-in does not run on.
            return "while [ -d \"$dir\" ] && [ ! -e \"$dir/release\" ]; do /bin/sleep 0.02; done\n"
                   ": > \"$dir/ended-$$\" 2>/dev/null\nexit 3\n";
        case Behaviour::missing:
            break;
    }
    return {};
}

}  // namespace

StandInXdgOpen::StandInXdgOpen(Behaviour behaviour) : m_savedPath(qgetenv("PATH")) {
    const QByteArray dir = QFile::encodeName(m_folder.path());
    // With PATH holding only an empty folder, no xdg-open can be found.
    if (behaviour == Behaviour::missing) {
        qputenv("PATH", dir);
        return;
    }
    // The record is written under another name and then renamed, so that it is read whole.
    QFile script(m_folder.filePath(QStringLiteral("xdg-open")));
    if (!script.open(QIODevice::WriteOnly)) return;
    script.write("#!/bin/sh\ndir='" + dir +
                 "'\n"
                 "{ echo \"$$\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$dir/record.$$\"\n"
                 "/bin/mv \"$dir/record.$$\" \"$dir/started-$$\"\n" +
                 behaviourLines(behaviour));
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The saved PATH follows, so other programs are still found.
    qputenv("PATH", dir + ':' + m_savedPath);
}

StandInXdgOpen::~StandInXdgOpen() {
    release();
    qputenv("PATH", m_savedPath);
}

QList<StandInXdgOpen::Start> StandInXdgOpen::starts() const {
    QList<Start> found;
    QFileInfoList records = QDir(m_folder.path()).entryInfoList({QStringLiteral("started-*")}, QDir::Files);
    // Sorting by modification time gives the oldest first.
    std::sort(records.begin(), records.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.fileTime(QFile::FileModificationTime) < b.fileTime(QFile::FileModificationTime);
    });
    for (const QFileInfo& record : records) {
        QFile file(record.absoluteFilePath());
        if (!file.open(QIODevice::ReadOnly)) continue;
        // A record "1234\na b\n" splits into "1234", "a b" and an empty piece, giving pid 1234 and
        // one argument "a b".
        QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        if (lines.size() < 2) continue;
        lines.removeLast();  // after the last line's end
        found.append({lines.takeFirst().toLongLong(), lines});
    }
    return found;
}

QList<StandInXdgOpen::Start> StandInXdgOpen::takeStarts() {
    const QList<Start> found = starts();
    // Only the records just read are removed, so a start recorded after the listing is kept for
    // the next call.
    for (const Start& start : found) QFile::remove(m_folder.filePath(QStringLiteral("started-%1").arg(start.pid)));
    return found;
}

void StandInXdgOpen::release() {
    QFile mark(m_folder.filePath(QStringLiteral("release")));
    // The file only has to exist, since the keepsRunning loop tests for nothing else.
    if (mark.open(QIODevice::WriteOnly)) mark.close();
}

bool StandInXdgOpen::ended(qint64 pid) const {
    return QFileInfo::exists(m_folder.filePath(QStringLiteral("ended-%1").arg(pid)));
}
