// The support report's line on the paste keystroke, read from the running session's own key
// synthesizer: on X11 the X server's XTest; on sway, whose Xwayland has XTest and XInput2 as
// well, the compositor's virtual keyboard, which every paste there goes through. Each case
// runs in a process of its own, so the synthesizer is chosen afresh for its session.
#include "WaylandSession.h"

#include "diagnostics/SupportReport.h"
#include "diagnostics/SupportReportSources.h"
#include "support/TestEnvironment.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <ostream>

namespace {

struct Session {
    const char* name;
    bool wayland;
    const char* keyLine;
};

void PrintTo(const Session& session, std::ostream* out) { *out << session.name; }

class PasteRouteReport : public ::testing::TestWithParam<Session> {};

TEST_P(PasteRouteReport, TheKeyLineNamesTheWayEveryPasteTakes) {
    if (!TestEnvironment::hasService("DISPLAY")) GTEST_SKIP() << "needs the test X server";
    if (GetParam().wayland) {
        if (!WaylandSession::isRunning()) GTEST_SKIP() << "needs the harness's Wayland session";
        qputenv("WAYLAND_DISPLAY", WaylandSession::waylandDisplay());
        qputenv("DISPLAY", WaylandSession::xwaylandDisplay());
    } else {
        qunsetenv("WAYLAND_DISPLAY");
        qputenv("XDG_SESSION_TYPE", "x11");
    }
    const QStringList lines = makeSupportReport(SupportReportSources::readApplicationState()).split(QLatin1Char('\n'));
    const QStringList keyLines = lines.filter(QRegularExpression(QStringLiteral("^Paste keystroke: ")));
    EXPECT_EQ(keyLines.join(QLatin1Char('\n')).toStdString(), GetParam().keyLine)
        << lines.mid(13, 4).join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, PasteRouteReport,
    ::testing::Values(Session{"X11", false, "Paste keystroke: Ready: sent through the X server's XTest keyboard"},
                      Session{"sway", true, "Paste keystroke: Ready: sent through the compositor's virtual keyboard"}),
    [](const ::testing::TestParamInfo<Session>& info) { return std::string(info.param.name); });

}  // namespace
