#pragma once

#include "platform/DesktopOpener.h"

#include <QList>
#include <memory>

// The platform's own opener, installed as the shared one while this object lives, with every
// address handed to it and how each start ended.
class RecordingDesktopOpener : public DesktopOpener {
public:
    struct Outcome {
        QUrl address;
        bool opened = false;
    };

    RecordingDesktopOpener() { setSharedForTesting(this); }
    ~RecordingDesktopOpener() override { setSharedForTesting(nullptr); }
    RecordingDesktopOpener(const RecordingDesktopOpener&) = delete;
    RecordingDesktopOpener& operator=(const RecordingDesktopOpener&) = delete;

    void open(const QUrl& address, Completion done) override {
        m_platform->open(address, [outcomes = m_outcomes, address, done = std::move(done)](bool opened) {
            outcomes->append({address, opened});
            if (done) done(opened);
        });
    }

    // The answers so far, in the order they came.
    const QList<Outcome>& outcomes() const { return *m_outcomes; }

private:
    std::unique_ptr<DesktopOpener> m_platform{createPlatformDesktopOpener()};
    std::shared_ptr<QList<Outcome>> m_outcomes = std::make_shared<QList<Outcome>>();
};
