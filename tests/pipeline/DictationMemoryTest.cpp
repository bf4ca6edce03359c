// Dictations one after another with the application's own engines, and files sent by the
// command line's transcribe, each on 3.3 s of recorded speech: once each has ended, the memory it used has gone back or is reused, so the process
// holds after the last about what it held after the first.
#include "DictationMemory.h"

#include "support/TestEnvironment.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <ostream>

namespace DictationMemory {
// The engine's name in the test's report.
void PrintTo(Engine engine, std::ostream* out) { *out << name(engine); }
}  // namespace DictationMemory

namespace {

using DictationMemory::Engine;

// A dictation's working set is tens of MiB (the on-device model alone about 80); memory kept
// after each one grows the ratio past this bound within a few dictations.
constexpr double kMostGrowth = 1.2;
constexpr int kDictations = 8;

// Each engine in a test of its own, so in a process of its own: its figures are not another's.
class DictationMemoryTest : public ::testing::TestWithParam<Engine> {};

TEST_P(DictationMemoryTest, TheLastOfManyDictationsLeavesAboutTheMemoryOfTheFirst) {
    const QString speech = DictationMemory::librivoxSentence();
    if (speech.isEmpty()) GTEST_SKIP() << "needs pocketsphinx-testdata (its LibriVox recordings)";
    const DictationMemory::Figures figures = DictationMemory::run(GetParam(), kDictations, speech);
    ASSERT_TRUE(figures.failure.isEmpty()) << figures.failure.toStdString();
    ASSERT_EQ(figures.residentMiB.size(), size_t(kDictations));
    QStringList each;
    for (const double mib : figures.residentMiB) each << QString::number(mib, 'f', 1);
    EXPECT_LE(figures.ratio(), kMostGrowth) << "resident MiB after each dictation: " << each.join(' ').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Engines, DictationMemoryTest,
                         ::testing::Values(Engine::onDevice, Engine::localWhisper, Engine::cloud, Engine::watchFolder,
                                           Engine::command),
                         [](const ::testing::TestParamInfo<Engine>& info) {
                             switch (info.param) {
                             case Engine::onDevice: return "OnDevice";
                             case Engine::localWhisper: return "LocalWhisper";
                             case Engine::cloud: return "Cloud";
                             case Engine::watchFolder: return "WatchFolder";
                             case Engine::command: return "TranscribeCommand";
                             }
                             return "";
                         });

}  // namespace
