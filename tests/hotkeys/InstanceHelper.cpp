// A stand-in copy of the application for the single-instance tests: it runs the gate and
// then stays until it is told to quit, reporting on standard output.
//   hotkeys_instance_helper <application id>          gate, then "owner" (exit 3 when refused,
//                                                      4 when a later copy made it quit)
//   hotkeys_instance_helper --hold-lock-and-spawn      take the lock, start a child process
//                                                      ("child <pid>"), then "owner"
#include "app/SingleInstanceGate.h"
#include "hotkeys/HotkeyOwnership.h"

#include <QCoreApplication>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {
void say(const QByteArray& line) {
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.value(1) == QLatin1String("--hold-lock-and-spawn")) {
        if (!HotkeyOwnership::shared().acquire()) return 5;
        // The pipe closes on exec: reading its end of file means the child runs `sleep`,
        // no longer a copy of this process that still shares its descriptors.
        int execDone[2];
        if (pipe2(execDone, O_CLOEXEC) != 0) return 6;
        const pid_t child = fork();
        if (child == 0) {
            execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(execDone[1]);
        char byte = 0;
        while (::read(execDone[0], &byte, 1) > 0) {
        }
        ::close(execDone[0]);
        say("child " + QByteArray::number(child));
        say("owner");
        return app.exec();
    }

    std::unique_ptr<InstanceRegistry> registry = InstanceRegistry::create();
    SingleInstanceGate gate(*registry, HotkeyOwnership::shared(), arguments.value(1));
    if (!gate.enforce()) {
        say("quit");
        return 3;
    }
    gate.observeLaunches([&app] {
        say("yield");
        app.exit(4);
    });
    say("owner");
    return app.exec();
}
