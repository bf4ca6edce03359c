// vellicor-test-clipboard-reader: a client of the Wayland session named by WAYLAND_DISPLAY that
// asks for the clipboard's first type again and again through the compositor's clipboard
// control and never reads an answer, each time with a pipe it filled itself first, so that the
// owner's writes find it full:
//   --ask N   asks N times (default 100)
// It prints "ready" once it knows the clipboard, asks when a line comes on standard input,
// prints "asked N" once the compositor has passed every request on (or "error ..." at any
// step), and keeps the pipes until standard input ends.
#include "ClipboardControlTool.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wlr-data-control-unstable-v1-client-protocol.h>

namespace {
struct Reader {
    std::map<zwlr_data_control_offer_v1*, QByteArray> firstTypes;  // offers introduced so far
    zwlr_data_control_offer_v1* selection = nullptr;
};

void answer(const QByteArray& text) { ClipboardControlTool::answer(text.constData()); }

void offerType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    QByteArray& first = static_cast<Reader*>(data)->firstTypes[offer];
    if (first.isEmpty()) first = QByteArray(type);
}

void dataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static const zwlr_data_control_offer_v1_listener listener = {&offerType};
    static_cast<Reader*>(data)->firstTypes[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &listener, data);
}

void selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<Reader*>(data)->selection = offer;
}

void finished(void*, zwlr_data_control_device_v1*) {}
void primarySelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}

// A pipe whose buffer is full: a write into it blocks, or fails with EAGAIN.
bool filledPipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    static const char block[4096] = {};
    while (::write(fds[1], block, sizeof block) > 0) {
    }
    return errno == EAGAIN;
}
}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);
    int asks = 100;
    const QStringList arguments = application.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments[i] == u"--ask" && i + 1 < arguments.size()) asks = arguments[++i].toInt();

    WaylandConnection* connection = nullptr;
    zwlr_data_control_manager_v1* manager = ClipboardControlTool::bind(&connection);
    if (manager == nullptr) return 1;
    Reader reader;
    static const zwlr_data_control_device_v1_listener listener = {&dataOffer, &selection, &finished,
                                                                  &primarySelection};
    zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(manager, connection->seat());
    zwlr_data_control_device_v1_add_listener(device, &listener, &reader);
    // The current selection is sent at once.
    if (!connection->roundtrip(30000) || reader.selection == nullptr || reader.firstTypes[reader.selection].isEmpty()) {
        answer("error no clipboard");
        return 1;
    }
    const QByteArray type = reader.firstTypes[reader.selection];
    answer("ready");
    char line[256];
    if (!std::fgets(line, sizeof line, stdin)) return 0;
    std::vector<int> unread;
    for (int i = 0; i < asks; ++i) {
        int fds[2];
        if (!filledPipe(fds)) {
            answer("error pipe: " + QByteArray(std::strerror(errno)));
            return 1;
        }
        zwlr_data_control_offer_v1_receive(reader.selection, type.constData(), fds[1]);
        connection->flush();  // the request carries its own copy of the descriptor
        ::close(fds[1]);
        unread.push_back(fds[0]);
    }
    if (!connection->roundtrip(30000)) {
        answer("error");
        return 1;
    }
    answer("asked " + QByteArray::number(asks));

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[256];
        if (::read(0, buffer, sizeof buffer) <= 0) QCoreApplication::quit();
    });
    const int status = application.exec();
    for (int fd : unread) ::close(fd);
    return status;
}
