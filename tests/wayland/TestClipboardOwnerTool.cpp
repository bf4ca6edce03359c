// vellicor-test-clipboard-owner: another application's clipboard on the Wayland session named
// by WAYLAND_DISPLAY, set through the compositor's clipboard control, for the Wayland tests.
//   --types N      offer N types: "text/plain", then "application/x-vellicor-test-1" ...
//   --named A,B,.. offer these types instead
//   --size BYTES   serve this many bytes for every type (default: the text "owner text"); with
//                  --named, each type's own (SelectionOwnerBytes.h)
//   --pause-ms MS  wait this long before each 64 KiB of an answer, as a busy owner does
//   --stall        take every read and never answer it (the pipe stays open)
//   --stall-type T the same for the reads of type T only
// It prints "offered" once the compositor has handled the offer, "read TYPE" for each read
// asked of it, "cancelled" when another client took the clipboard, and stays until standard
// input ends.
#include "ClipboardControlTool.h"
#include "SelectionOwnerBytes.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>
#include <wayland-client.h>
#include <wlr-data-control-unstable-v1-client-protocol.h>

using ClipboardControlTool::answer;

namespace {
struct Owner {
    qint64 size = -1;
    bool named = false;
    int pauseMs = 0;
    bool stall = false;
    std::string stallType;
    std::vector<int> held;  // reads taken and never answered
};

void send(void* data, zwlr_data_control_source_v1*, const char* type, int32_t fd) {
    auto* owner = static_cast<Owner*>(data);
    std::printf("read %s\n", type);
    std::fflush(stdout);
    if (owner->stall || owner->stallType == type) {
        owner->held.push_back(fd);
        return;
    }
    const qint64 size = owner->size;
    const bool named = owner->named;
    const int pauseMs = owner->pauseMs;
    const std::string name = type;
    // A reader of many megabytes takes its time: written beside the event loop.
    std::thread([fd, size, named, pauseMs, name] {
        const QByteArray bytes = size < 0 ? QByteArray("owner text")
                                 : named  ? QByteArray::fromStdString(SelectionOwnerBytes::of(name, size_t(size)))
                                          : QByteArray(size, 'x');
        for (qsizetype done = 0; done < bytes.size();) {
            if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            const qsizetype piece = pauseMs > 0 ? std::min<qsizetype>(64 * 1024, bytes.size() - done) : bytes.size() - done;
            const ssize_t n = ::write(fd, bytes.constData() + done, size_t(piece));
            if (n <= 0) break;
            done += n;
        }
        ::close(fd);
    }).detach();
}

void cancelled(void*, zwlr_data_control_source_v1*) { answer("cancelled"); }
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    Owner owner;
    int types = 1;
    QStringList names;
    const QStringList arguments = application.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == u"--types" && i + 1 < arguments.size()) types = arguments[++i].toInt();
        else if (arguments[i] == u"--size" && i + 1 < arguments.size()) owner.size = arguments[++i].toLongLong();
        else if (arguments[i] == u"--stall") owner.stall = true;
        else if (arguments[i] == u"--stall-type" && i + 1 < arguments.size()) owner.stallType = arguments[++i].toStdString();
        else if (arguments[i] == u"--pause-ms" && i + 1 < arguments.size()) owner.pauseMs = arguments[++i].toInt();
        else if (arguments[i] == u"--named" && i + 1 < arguments.size()) names = arguments[++i].split(u',');
    }
    owner.named = !names.isEmpty();
    WaylandConnection* connection = nullptr;
    zwlr_data_control_manager_v1* manager = ClipboardControlTool::bind(&connection);
    if (manager == nullptr) return 1;
    zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(manager, connection->seat());
    static const zwlr_data_control_source_v1_listener listener = {&send, &cancelled};
    zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager);
    zwlr_data_control_source_v1_add_listener(source, &listener, &owner);
    for (const QString& name : names) zwlr_data_control_source_v1_offer(source, name.toUtf8().constData());
    if (names.isEmpty()) zwlr_data_control_source_v1_offer(source, "text/plain");
    for (int i = 1; i < types && names.isEmpty(); ++i) {
        zwlr_data_control_source_v1_offer(source, QByteArray("application/x-vellicor-test-" + QByteArray::number(i)).constData());
        // A long offer goes in parts the compositor has taken, so no send ever finds the socket full.
        if (i % 256 == 0 && !connection->roundtrip(30000)) {
            answer("error");
            return 1;
        }
    }
    zwlr_data_control_device_v1_set_selection(device, source);
    if (!connection->roundtrip(30000)) {
        answer("error");
        return 1;
    }
    answer("offered");

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[256];
        if (::read(0, buffer, sizeof buffer) <= 0) QCoreApplication::quit();
    });
    QObject::connect(connection, &WaylandConnection::lost, &application, [] { QCoreApplication::exit(2); });
    const int status = application.exec();
    for (int fd : owner.held) ::close(fd);
    return status;
}
