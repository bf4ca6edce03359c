/*
 * Checks that the machine running the tests offers the outside services the application relies on:
 * an X server with the XTest and XInput 2 extensions, a connected session D-Bus with owners for
 * the secret service and notification names, a system tray, and a PulseAudio server whose default
 * source matches VELLICOR_TEST_SOURCE. Each test stands alone and opens and closes its own
 * connection. The bus checks share one helper, and the sound test drives its own main loop until
 * each asynchronous step has answered.
 */
#include "support/TestEnvironment.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QSystemTrayIcon>
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
// Xlib defines macros (None, Bool, Status) that clash with other headers: include it last.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace {

// Returns false when the session bus is not connected, before the interface is asked; a failed
// call yields a reply whose value is false.
bool busNameHasOwner(const char* name) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() && bus.interface()->isServiceRegistered(QString::fromLatin1(name)).value();
}

TEST(Services, XServerHasXTestAndXInput2) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X server at DISPLAY";
    int event = 0, error = 0, major = 0, minor = 0, opcode = 0;
    EXPECT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor));
    EXPECT_TRUE(XQueryExtension(display, "XInputExtension", &opcode, &event, &error));
    // XIQueryVersion takes the client's version in these two variables and writes the server's
    // back; it returns Success only when the server speaks XInput 2.
    major = 2;
    minor = 0;
    EXPECT_EQ(XIQueryVersion(display, &major, &minor), Success);
    XCloseDisplay(display);
}

TEST(Services, SessionBusIsConnected) { EXPECT_TRUE(QDBusConnection::sessionBus().isConnected()); }

TEST(Services, SecretServiceIsOnTheBus) { EXPECT_TRUE(busNameHasOwner("org.freedesktop.secrets")); }

TEST(Services, NotificationDaemonIsOnTheBus) { EXPECT_TRUE(busNameHasOwner("org.freedesktop.Notifications")); }

TEST(Services, SystemTrayIsAvailable) {
    // The tray can register after the test starts, so this polls rather than asking once.
    EXPECT_TRUE(TestEnvironment::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
}

// Connects to the sound server and reads the default source's name.
TEST(Services, SoundServerOffersTheVirtualMicrophone) {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "vellicor-smoke");
    ASSERT_GE(pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr), 0);
    pa_context_state_t state = pa_context_get_state(context);
    // Blocks one iteration at a time until the context is ready, or stops as soon as it fails or
    // terminates, which the assertion below reports.
    while (state != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state)) {
        pa_mainloop_iterate(loop, 1, nullptr);
        state = pa_context_get_state(context);
    }
    ASSERT_EQ(state, PA_CONTEXT_READY) << "cannot reach the sound server";
    std::string defaultSource;
    bool done = false;
    // The callback is a capture-less lambda turned into a C function pointer, so the output string
    // and done flag reach it through this struct as userdata.
    struct Result {
        std::string* name;
        bool* done;
    } result{&defaultSource, &done};
    pa_operation* operation = pa_context_get_server_info(
        context,
        [](pa_context*, const pa_server_info* info, void* userdata) {
            auto* r = static_cast<Result*>(userdata);
            // A null info or source name leaves the name empty but still ends the wait, so the
            // loop below cannot hang on a failed query.
            if (info && info->default_source_name) *r->name = info->default_source_name;
            *r->done = true;
        },
        &result);
    while (!done) pa_mainloop_iterate(loop, 1, nullptr);
    // Releases in reverse order of creation: operation, connection, context, then the main loop.
    pa_operation_unref(operation);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_mainloop_free(loop);
    // With VELLICOR_TEST_SOURCE unset, this expects an empty default source name.
    EXPECT_EQ(defaultSource, qEnvironmentVariable("VELLICOR_TEST_SOURCE").toStdString());
}

}  // namespace
