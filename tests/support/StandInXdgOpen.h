#pragma once

#include <QList>
#include <QStringList>
#include <QTemporaryDir>

// A stand-in for the desktop's xdg-open, in a temporary folder that is first on PATH while
// the object lives (PATH is restored afterwards). Every start leaves a record of its process
// id and arguments. With `missing` PATH holds that empty folder only: no xdg-open at all.
class StandInXdgOpen {
public:
    enum class Behaviour {
        succeeds,      // exits with status 0
        fails,         // exits with status 3, as xdg-open does with no browser set up
        crashes,       // is killed by a signal
        keepsRunning,  // runs until release(), then exits with status 3
        missing,
    };
    struct Start {
        qint64 pid = 0;
        QStringList arguments;
    };

    explicit StandInXdgOpen(Behaviour behaviour);
    ~StandInXdgOpen();
    StandInXdgOpen(const StandInXdgOpen&) = delete;
    StandInXdgOpen& operator=(const StandInXdgOpen&) = delete;

    // The starts recorded so far, oldest first; takeStarts() forgets them as well.
    QList<Start> starts() const;
    QList<Start> takeStarts();
    // Lets every start of a keepsRunning stand-in end.
    void release();
    // Whether the start with this process id ran to its end (keepsRunning only).
    bool ended(qint64 pid) const;

private:
    QTemporaryDir m_folder;
    QByteArray m_savedPath;
};
