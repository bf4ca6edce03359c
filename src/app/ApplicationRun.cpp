#include "app/ApplicationRun.h"

#include "platform/MainQueue.h"

#include <QApplication>

int ApplicationRun::run(int& argc, char** argv, const std::function<int(QApplication&)>& session) {
    int status = 0;
    {
        QApplication application(argc, argv);
        status = session(application);
        // Nothing else waits for the pool: Qt waits only for its own.
        MainQueue::finishBackgroundWork();
    }
    return MainQueue::exitWithoutWaitingOnPeers(status);
}
