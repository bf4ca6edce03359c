/*
 * Fixture shared by the preference page tests: SetUp installs its members as the process-wide
 * settings store, notification centre and clipboard, and TearDown removes them. Tests open the
 * view with showView and search its current page with find.
 */
#pragma once

#include "delivery/ClipboardManager.h"
#include "fakes/FakePasteboard.h"
#include "history/UsageTracker.h"
#include "platform/Defaults.h"
#include "platform/NotificationCenter.h"
#include "support/TestEnvironment.h"
#include "ui/preferences/PreferencesView.h"

#include <QApplication>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

// The real preferences view on an in-memory settings store, a private notification centre
// and an in-memory clipboard, shown offscreen at the window's default size.
class PagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // US English fixes number formatting, such as the separators the tests compare.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Defaults::setStandardForTesting(&store);
        NotificationCenter::setDefaultForTesting(&center);
        ClipboardManager::setSharedForTesting(&clipboard);
        UsageTracker::resetSessionUsageForTesting();
    }
    void TearDown() override {
        // The view is destroyed and its background work drained before the shared objects are
        // unhooked.
        view.reset();
        TestEnvironment::waitUntil([] { return PreferencesView::backgroundWorkInFlight() == 0; });
        ClipboardManager::setSharedForTesting(nullptr);
        NotificationCenter::setDefaultForTesting(nullptr);
        Defaults::setStandardForTesting(nullptr);
        QLocale::setDefault(QLocale::c());
    }

    PreferencesView& showView(int page) {
        // Written before the view is built, so it opens on this page.
        store.set(QStringLiteral("SelectedPreferencesPage"), page);
        view = std::make_unique<PreferencesView>();
        view->resize(820, 620);
        view->show();
        TestEnvironment::waitUntil([] { return PreferencesView::backgroundWorkInFlight() == 0; });
        QCoreApplication::processEvents();
        return *view;
    }

    template <typename T>
    T* find(const QString& name = {}) const {
        return view->currentPageWidget()->findChild<T*>(name);
    }

    Defaults store{QString()};
    NotificationCenter center;
    FakePasteboard board;
    // Declared after board, so board already exists when its address is taken.
    ClipboardManager clipboard{&board};
    // Declared last, so it is destroyed before the members it uses.
    std::unique_ptr<PreferencesView> view;
};
