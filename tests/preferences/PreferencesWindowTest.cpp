/*
 * Drives the real preferences window through its controller and view, page by page, to check
 * layout, scrolling, appearance, accessibility, focus order, the language sheet, the About page
 * and what web links do when the desktop cannot open them. Most tests build a
 * PreferencesWindowController, show it, wait until it is exposed, call selectPage on its view,
 * then pump events so the layout settles before measuring. The appearance mode and other choices
 * go through the shared store() from the PreferencesTest fixture. TearDown resets the mode, the
 * forced desktop darkness and the AppInfo entries so no test leaks them into the next. Links are
 * checked with RecordingDesktopOpener and StandInXdgOpen.
 */
#include <QAbstractButton>
#include <QDate>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include "fakes/RecordingDesktopOpener.h"
#include "preferences/PreferencesTestSupport.h"
#include "settings/AppInfo.h"
#include "support/StandInXdgOpen.h"
#include "ui/controls/AddressNotice.h"
#include "ui/controls/Appearance.h"
#include "ui/controls/CapabilityViews.h"
#include "ui/controls/DictationCleanupPreferencesView.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/WebLinks.h"
#include "ui/preferences/AboutPage.h"
#include "ui/preferences/LanguageSelectionView.h"
#include "ui/preferences/PreferencesHeader.h"
#include "ui/preferences/PreferencesPageTable.h"
#include "ui/preferences/PreferencesSidebar.h"
#include "ui/preferences/PreferencesWindowController.h"
#include "ui/preferences/TranscriptionEngineSelectionView.h"

#include <ostream>

// Readable failure messages for addresses.
inline void PrintTo(const QUrl& url, std::ostream* out) { *out << url.toString().toStdString(); }

namespace {

// Labels and buttons whose text does not fit the room they were given.
QStringList clippedTexts(QWidget* root) {
    // Gathers the text of each visible label and button that needs more room than it got, so a
    // failing test prints exactly which strings clip; an empty list means everything fits.
    QStringList clipped;
    for (QLabel* label : root->findChildren<QLabel*>()) {
        // Rich-text labels are skipped because measuring text() would count markup tags as visible
        // characters; hidden and empty labels have nothing to clip.
        if (!label->isVisibleTo(root) || label->text().isEmpty() || label->textFormat() == Qt::RichText) continue;
        // Inside a scroll area the page may be taller than the window; only widths count there.
        const QRect room = label->contentsRect();
        // A wrapped label can only clip vertically, so the height it needs at its current width is
        // compared with the height it got. The one-pixel slack on each comparison absorbs
        // rounding: 101 needed against 100 given still passes.
        if (label->wordWrap()) {
            if (label->heightForWidth(room.width()) > room.height() + 1) clipped.append(label->text());
        } else if (label->fontMetrics().horizontalAdvance(label->text()) > room.width() + 1) {
            clipped.append(label->text());
        }
    }
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(root) || button->text().isEmpty()) continue;
        // A button clips when its size hint, which the style derives from its text, is wider than
        // the width it was laid out with.
        if (button->sizeHint().width() > button->width() + 1) clipped.append(button->text());
    }
    return clipped;
}

}  // namespace

class PreferencesWindowTest : public PreferencesTest {
protected:
    // Appearance is installed before each test so its singleton exists for the window and for
    // tests that call Appearance::instance() directly.
    void SetUp() override { Appearance::install(); }
    // Undoes what tests change globally: the stored mode, the forced desktop darkness and the
    // build entries injected by the About tests.
    void TearDown() override {
        store().remove(QStringLiteral("AppearanceMode"));
        Appearance::instance()->setDesktopIsDarkForTesting(false);
        AppInfo::setEntriesForTesting({});
    }
};

TEST_F(PreferencesWindowTest, NoTextIsClippedAtTheDefaultSizeOnAnyPage) {
    PreferencesWindowController controller;
    controller.window()->show();
    ASSERT_TRUE(TestEnvironment::waitForWindowExposed(controller.window()));
    // Each page is measured under both stored modes, light (1) and dark (2), so clipping in either
    // scheme fails the test.
    for (bool dark : {false, true}) {
        store().set(QStringLiteral("AppearanceMode"), dark ? 2 : 1);
        for (const PreferencesPage& page : PreferencesPageTable::pages()) {
            controller.view()->selectPage(page.id);
            // Selecting a page queues layout work, and processing events lets the sizes settle
            // before clippedTexts measures them.
            QCoreApplication::processEvents();
            EXPECT_EQ(clippedTexts(controller.window()), QStringList()) << page.title.toStdString();
        }
    }
}

TEST_F(PreferencesWindowTest, GeneralAndProvidersEachKeepTheirScrollPosition) {
    PreferencesWindowController controller;
    controller.window()->show();
    ASSERT_TRUE(TestEnvironment::waitForWindowExposed(controller.window()));
    PreferencesView* view = controller.view();
    // The scroll bar is looked up afresh each time because each page has its own scroll area. It
    // is null when the current page does not scroll, which the ASSERT_NE below guards.
    const auto scrollBar = [&] {
        auto* scroll = qobject_cast<QScrollArea*>(view->currentPageWidget());
        return scroll ? scroll->verticalScrollBar() : nullptr;
    };
    view->selectPage(PreferencesPageTable::General);
    QCoreApplication::processEvents();
    ASSERT_NE(scrollBar(), nullptr);
    // General must scroll at least 120 pixels; otherwise setting 120 would clamp, and the later
    // comparisons would prove nothing.
    ASSERT_GE(scrollBar()->maximum(), 120);
    scrollBar()->setValue(120);
    view->selectPage(PreferencesPageTable::Providers);
    QCoreApplication::processEvents();
    EXPECT_EQ(scrollBar()->value(), 0) << "Providers opens at its top the first time";
    ASSERT_GE(scrollBar()->maximum(), 40);
    scrollBar()->setValue(40);
    // Visits General, Providers, About, then General again. Each page comes back at its own
    // position: 120, 40, and 0 for About, which was never scrolled. Revisiting General last shows
    // that scrolling the other pages did not disturb it.
    for (const auto& [page, position] : {std::pair{PreferencesPageTable::General, 120},
                                         std::pair{PreferencesPageTable::Providers, 40},
                                         std::pair{PreferencesPageTable::About, 0},
                                         std::pair{PreferencesPageTable::General, 120}}) {
        view->selectPage(page);
        QCoreApplication::processEvents();
        EXPECT_EQ(scrollBar()->value(), position) << page;
    }
}

// A scrolling page is as tall as its content at the page's width (or the view, when that is
// taller): no blank stretch at its end, also after a disclosure was opened and closed again.
TEST_F(PreferencesWindowTest, ScrollingPagesEndWithTheirContent) {
    store().set(QStringLiteral("TranscriptionEngine"), 4);  // Local Whisper, with its advanced settings
    PreferencesWindowController controller;
    controller.window()->show();
    ASSERT_TRUE(TestEnvironment::waitForWindowExposed(controller.window()));
    // page() is re-evaluated after each selectPage because the current page widget changes; it is
    // null for pages that are not scroll areas.
    const auto page = [&] { return qobject_cast<QScrollArea*>(controller.view()->currentPageWidget()); };
    const auto contentHeight = [&] {
        QWidget* content = page()->widget();
        // The expected height is the content's height at its width, but never less than the
        // viewport. For example, 500 px of content in a 600 px viewport should be 600 high, and
        // 900 px of content should be 900.
        return std::max(page()->viewport()->height(), content->heightForWidth(content->width()));
    };
    const auto endsWithItsContent = [&] {
        // Polls instead of checking once, since the scroll area may resize its content after the
        // page switch has been processed.
        return TestEnvironment::waitUntil([&] { return page()->widget()->height() == contentHeight(); });
    };
    for (const PreferencesPage& shown : PreferencesPageTable::pages()) {
        controller.view()->selectPage(shown.id);
        // Pages that do not scroll, or whose content has no height-for-width, have no content
        // height to compare and are skipped.
        if (!page() || !page()->widget()->hasHeightForWidth()) continue;
        EXPECT_TRUE(endsWithItsContent()) << shown.title.toStdString() << ": " << page()->widget()->height()
                                          << " px for " << contentHeight() << " px of content";
    }

    controller.view()->selectPage(PreferencesPageTable::Providers);
    ASSERT_TRUE(page());
    ASSERT_TRUE(endsWithItsContent());
    const int closedHeight = page()->widget()->height();
    // With this engine the Providers page has an advanced disclosure. Opening it must grow the
    // content, and closing it must shrink the page back to exactly its content rather than keep
    // the opened height.
    auto* disclosure = page()->findChild<QToolButton*>(QStringLiteral("advancedDisclosure"));
    ASSERT_NE(disclosure, nullptr);
    disclosure->setChecked(true);
    // Waiting for the height to change first makes sure the relayout has happened before the page
    // is checked against its content.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return page()->widget()->height() > closedHeight; }));
    EXPECT_TRUE(endsWithItsContent());
    const int openHeight = page()->widget()->height();
    disclosure->setChecked(false);
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return page()->widget()->height() < openHeight; }));
    EXPECT_TRUE(endsWithItsContent());
}

TEST_F(PreferencesWindowTest, AppearanceModesApplyToEveryWindowAtOnce) {
    // A bare widget outside the preferences window: its palette changing shows the appearance is
    // applied application-wide, not only to the preferences view.
    QWidget other;
    // Each case pairs a stored mode with a desktop darkness and an expected result. 1 forces
    // light, 2 forces dark, and 0, -1, 7 and no stored value all follow the desktop; for example,
    // {-1, true} comes out dark and {7, false} comes out light.
    const struct {
        QVariant mode;
        bool desktopDark;
        bool dark;
    } cases[] = {
        {1, true, false}, {2, false, true}, {0, true, true}, {0, false, false},
        {-1, true, true}, {7, false, false}, {QVariant(), true, true},
    };
    for (const auto& c : cases) {
        Appearance::instance()->setDesktopIsDarkForTesting(c.desktopDark);
        // An invalid QVariant removes the key, which covers the never-set case.
        if (c.mode.isValid()) store().set(QStringLiteral("AppearanceMode"), c.mode);
        else store().remove(QStringLiteral("AppearanceMode"));
        // apply() is called explicitly so the new stored value takes effect at this point in the
        // loop.
        Appearance::instance()->apply();
        QCoreApplication::processEvents();  // widgets take the new palette from posted events
        EXPECT_EQ(PreferencesStyle::isDark(other.palette()), c.dark) << c.mode.toString().toStdString();
        EXPECT_EQ(Appearance::instance()->isDark(), c.dark);
    }
}

TEST_F(PreferencesWindowTest, TheAppearanceButtonFixesTheOppositeOfWhatIsShown) {
    // With a dark desktop and no stored mode the window is dark, so the button offers the
    // opposite: a sun, and a switch to light.
    Appearance::instance()->setDesktopIsDarkForTesting(true);
    PreferencesView view;
    QToolButton* button = view.header()->appearanceButton();
    EXPECT_EQ(button->property("symbol").toString(), QStringLiteral("sun.max.fill"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Switch to Light Mode"));
    // Clicking stores an explicit mode rather than following the desktop: 1 for light, then 2 for
    // dark. The symbol and tooltip flip each time to offer the other scheme.
    button->click();
    EXPECT_EQ(store().object(QStringLiteral("AppearanceMode")), QVariant(1));
    EXPECT_FALSE(Appearance::instance()->isDark());
    EXPECT_EQ(button->property("symbol").toString(), QStringLiteral("moon.fill"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Switch to Dark Mode"));
    button->click();
    EXPECT_EQ(store().object(QStringLiteral("AppearanceMode")), QVariant(2));
    EXPECT_TRUE(Appearance::instance()->isDark());
}

TEST_F(PreferencesWindowTest, EveryControlHasAnAccessibleName) {
    PreferencesWindowController controller;
    controller.window()->show();
    for (const PreferencesPage& page : PreferencesPageTable::pages()) {
        controller.view()->selectPage(page.id);
        // Scans the whole window, so sidebar and header controls are checked on every page along
        // with the page's own controls.
        for (QWidget* widget : controller.window()->findChildren<QWidget*>()) {
            // Only buttons, line edits and list widgets count as controls here.
            const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
                                 qobject_cast<QListWidget*>(widget);
            // Hidden controls are skipped, so each failure is reported under the title of the page
            // where the control is visible.
            if (control && widget->isVisibleTo(controller.window())) {
                EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->metaObject()->className() << " on "
                                                                 << page.title.toStdString();
            }
        }
    }
}

TEST_F(PreferencesWindowTest, TabGoesFromTheSearchToThePagesAndHeaderButtonsTakeNoFocus) {
    PreferencesWindowController controller;
    controller.window()->show();
    controller.window()->activateWindow();
    // The focus checks need the window to be active, because focusWidget() reflects only the
    // active window.
    ASSERT_TRUE(TestEnvironment::waitForWindowActive(controller.window()));
    PreferencesView* view = controller.view();
    // It opens on the page list: no caret blinks in the search field while the window idles.
    EXPECT_EQ(QApplication::focusWidget(), view->sidebar()->pageList());
    // Tab from the search field lands straight on the page list, with no stop in between.
    view->sidebar()->searchField()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), view->sidebar()->pageList());
    // The three header buttons refuse focus, so keyboard navigation never stops in the header.
    for (QWidget* button : {static_cast<QWidget*>(view->header()->liveBadge()),
                            static_cast<QWidget*>(view->header()->tickerButton()),
                            static_cast<QWidget*>(view->header()->appearanceButton())})
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus);
}

TEST_F(PreferencesWindowTest, LanguageSheetSearchesTogglesAndStoresEveryChange) {
    // Search is a case-insensitive substring match that is not trimmed. A single space matches
    // only names that contain a space, and "zz" matches nothing.
    const struct {
        QString search;
        QStringList expected;
    } searches[] = {
        {QStringLiteral("chinese"), {"Chinese (Simplified)", "Chinese (Traditional)"}},
        {QStringLiteral(" "), {"Chinese (Simplified)", "Chinese (Traditional)", "Persian / Farsi"}},
        {QStringLiteral("zz"), {}},
    };
    for (const auto& c : searches) EXPECT_EQ(LanguageSelectionView::filteredLanguages(c.search), c.expected);
    // "an" matches inside names such as Norwegian and Japanese, but not Bengali, where a and n are
    // not adjacent.
    const QStringList withAn = LanguageSelectionView::filteredLanguages(QStringLiteral("an"));
    EXPECT_TRUE(withAn.contains(QStringLiteral("Norwegian")));
    EXPECT_TRUE(withAn.contains(QStringLiteral("Japanese")));
    EXPECT_FALSE(withAn.contains(QStringLiteral("Bengali")));
    EXPECT_EQ(LanguageSelectionView::allLanguages().size(), 40);
    EXPECT_EQ(LanguageSelectionView::allLanguages().first(), QStringLiteral("Arabic"));
    EXPECT_EQ(LanguageSelectionView::allLanguages().last(), QStringLiteral("Vietnamese"));

    // A stored name that is not in the list is kept, and later toggles append after it instead of
    // dropping it.
    store().set(QStringLiteral("SelectedTargetLanguages"), QStringList{"Klingon"});
    PreferencesView view;
    view.show();
    view.presentLanguageSheet();
    auto* sheet = view.findChild<LanguageSelectionView*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(view.showingLanguageSheet());
    sheet->setSearchText(QStringLiteral("fre"));
    EXPECT_EQ(sheet->visibleLanguages(), QStringList{"French"});
    // Each toggle writes to the store at once, appending in the order chosen. Toggling French
    // again removes only French and leaves the others in place.
    sheet->toggle(QStringLiteral("French"));
    sheet->toggle(QStringLiteral("Arabic"));
    EXPECT_EQ(store().stringArray(QStringLiteral("SelectedTargetLanguages")),
              (QStringList{"Klingon", "French", "Arabic"}));
    EXPECT_EQ(sheet->searchText(), QStringLiteral("fre"));  // choosing keeps the search
    sheet->toggle(QStringLiteral("French"));
    EXPECT_EQ(view.selectedLanguages(), (QStringList{"Klingon", "Arabic"}));
    // clearAll stores an empty list instead of removing the key, so hasStoredValue stays true.
    sheet->clearAll();
    EXPECT_TRUE(store().hasStoredValue(QStringLiteral("SelectedTargetLanguages")));
    EXPECT_EQ(store().stringArray(QStringLiteral("SelectedTargetLanguages")), QStringList());
    sheet->reject();  // closing undoes nothing
    EXPECT_FALSE(view.showingLanguageSheet());
    EXPECT_EQ(store().stringArray(QStringLiteral("SelectedTargetLanguages")), QStringList());
}

TEST_F(PreferencesWindowTest, AboutPageReadsTheBuildEntriesWithTheirFallbacks) {
    // When only Name is given, it is shown and the version falls back to 1.0, build 1. A
    // non-string DisplayName and Name both give way to the built-in name. An empty DisplayName
    // string is shown as empty rather than replaced, while ShortVersion and Build fill the version
    // line.
    const struct {
        QVariantMap entries;
        QString name;
        QString version;
    } cases[] = {
        {{{"Name", "Murmelo"}}, "Murmelo", "Version 1.0 (Build 1)"},
        {{{"DisplayName", 5}, {"Name", 6}}, "The Vellicor", "Version 1.0 (Build 1)"},
        {{{"DisplayName", ""}, {"ShortVersion", "2.3"}, {"Build", "417"}}, "", "Version 2.3 (Build 417)"},
    };
    for (const auto& c : cases) {
        AppInfo::setEntriesForTesting(c.entries);
        // A fresh page per case, so each one reads the entries just set.
        AboutPage page;
        page.refresh();
        EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("AboutName"))->text(), c.name);
        EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("AboutVersion"))->text(), c.version);
    }
    // rightsNotice formats whatever year it is given; the page built below uses the current year.
    EXPECT_EQ(AboutPage::rightsNotice(12026), QStringLiteral("© 12026 Brambleway. All rights reserved."));
    EXPECT_EQ(AboutPage::creditsLine(),
              QStringLiteral("Local Whisper runs on The Vellicor's own on-device Whisper engine for ggml models, and "
                             "on-device speech on PocketSphinx. Updates come the way The Vellicor was installed."));
    AppInfo::setEntriesForTesting({});
    AboutPage page;
    EXPECT_TRUE(page.findChild<QLabel*>(QStringLiteral("AboutRights"))
                    ->text()
                    .contains(QString::number(QDate::currentDate().year())));
    // An address that does not parse is refused, and open reports false.
    EXPECT_FALSE(WebLinks::open(QUrl(QStringLiteral("not a url"))));
}

// Links go to the desktop's xdg-open. Where it fails (no browser set up) or is not there, a
// link, the About page's buttons and the manual's "?" show the page's address as selectable
// text instead, as the folder buttons name their folder; where it opens the page, nothing is
// shown.
TEST_F(PreferencesWindowTest, LinksShowTheirAddressWhenNoBrowserOpensThem) {
    store().set(QStringLiteral("TranscriptionEngine"), 0);  // Gemini: its key section links to its key page
    PreferencesWindowController controller;
    controller.window()->show();
    ASSERT_TRUE(TestEnvironment::waitForWindowExposed(controller.window()));
    QWidget* window = controller.window();
    // Returns the first visible widget that matches, since the Support button and the provider
    // link are found by their text rather than by object name.
    const auto visible = [window](auto predicate) -> QWidget* {
        for (QWidget* widget : window->findChildren<QWidget*>())
            if (widget->isVisible() && predicate(widget)) return widget;
        return nullptr;
    };
    // Each link names the page it lives on, how to find it and the address it must open. The
    // provider link's address is left empty here and read from its label's tooltip at click time.
    const struct {
        const char* what;
        int page;
        std::function<QWidget*()> find;
        QUrl address;
    } links[] = {
        {"the manual's ?", PreferencesPageTable::General,
         [&] { return window->findChild<QWidget*>(QStringLiteral("UserManualButton")); }, WebLinks::userManual()},
        {"Support", PreferencesPageTable::About,
         [&] {
             return visible([](QWidget* w) {
                 auto* button = qobject_cast<QPushButton*>(w);
                 return button && button->text() == QStringLiteral("Support");
             });
         },
         QUrl(QStringLiteral("https://www.brambleway.com/contacts"))},  // the support report's address too
        // The newsletter's address says where it was opened from.
        {"the newsletter", PreferencesPageTable::About,
         [&] { return window->findChild<QWidget*>(QStringLiteral("JoinNewsletterButton")); },
         QUrl(QStringLiteral("https://www.brambleway.com/newsletter?source=about-page"))},
        {"a provider's link", PreferencesPageTable::Providers,
         [&] {
             return visible([](QWidget* w) {
                 auto* label = qobject_cast<QLabel*>(w);
                 return label && label->text().startsWith(QStringLiteral("<a href=\"https://"));
             });
         },
         QUrl()},
    };
    // StandInXdgOpen is set to fail, to be absent or to succeed, covering each way the desktop can
    // answer.
    const struct {
        StandInXdgOpen::Behaviour behaviour;
        const char* name;
    } desktops[] = {
        {StandInXdgOpen::Behaviour::fails, "xdg-open fails"},
        {StandInXdgOpen::Behaviour::missing, "no xdg-open"},
        {StandInXdgOpen::Behaviour::succeeds, "xdg-open opens it"},
    };
    for (const auto& desktop : desktops) {
        // A fresh opener and StandInXdgOpen for each desktop, so outcomes and starts from one
        // behaviour are not counted under another.
        RecordingDesktopOpener opener;
        StandInXdgOpen xdgOpen(desktop.behaviour);
        const bool opens = desktop.behaviour == StandInXdgOpen::Behaviour::succeeds;
        for (const auto& link : links) {
            SCOPED_TRACE(std::string(desktop.name) + ", " + link.what);
            controller.view()->selectPage(link.page);
            QWidget* target = nullptr;
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return (target = link.find()) != nullptr; }));
            QCoreApplication::processEvents();  // the page's layout is done before the click
            QUrl address = link.address;
            // The count is taken before the click, so only a new outcome proves that this click
            // was handled.
            const qsizetype answered = opener.outcomes().size();
            if (auto* label = qobject_cast<QLabel*>(target)) {
                // For a label, the address comes from its tooltip, and each enclosing scroll area
                // scrolls the label into view so the click lands on it. Clicking 4 px from its
                // left edge hits the start of the link text.
                address = QUrl(label->toolTip());
                for (QWidget* outer = label->parentWidget(); outer; outer = outer->parentWidget())
                    if (auto* scroll = qobject_cast<QScrollArea*>(outer)) scroll->ensureWidgetVisible(label);
                QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(4, label->height() / 2));
            } else {
                QTest::mouseClick(target, Qt::LeftButton);
            }
            // The outcome may be recorded after the click returns, so the test waits up to a
            // minute for the count to grow.
            ASSERT_TRUE(TestEnvironment::waitUntil([&] { return opener.outcomes().size() > answered; },
                                                   std::chrono::minutes(1)));
            EXPECT_EQ(opener.outcomes().last().address, address);
            // When xdg-open exists, it is started exactly once, with the fully encoded address as
            // its only argument. When it is missing, there is no start to check.
            if (desktop.behaviour != StandInXdgOpen::Behaviour::missing) {
                const QList<StandInXdgOpen::Start> starts = xdgOpen.takeStarts();
                ASSERT_EQ(starts.size(), 1);
                EXPECT_EQ(starts.first().arguments, QStringList{address.toString(QUrl::FullyEncoded)});
            }
            // A QPointer, so the check below can see the notice being deleted after accept.
            QPointer<AddressNotice> notice = window->findChild<AddressNotice*>(QStringLiteral("WebAddressNotice"));
            // A successful open shows no notice. Otherwise the notice must show the address as
            // text and must close once accepted, before the next link is clicked.
            if (opens) {
                EXPECT_EQ(notice, nullptr);
                continue;
            }
            ASSERT_NE(notice, nullptr);
            EXPECT_TRUE(notice->isVisible());
            EXPECT_EQ(notice->text(), QStringLiteral("No web browser could open the page. Its address is:\n") +
                                          address.toString());
            EXPECT_EQ(notice->address(), address.toString());
            notice->accept();
            EXPECT_TRUE(TestEnvironment::waitUntil([&] { return notice.isNull(); }));
        }
    }
}

// With VELLICOR_SCREENSHOTS=<folder>, saves the window on every page in light and dark, and
// rolled up, for a person to look at.
TEST_F(PreferencesWindowTest, SavesScreenshotsWhenAsked) {
    // Without the variable the test skips, so ordinary runs save nothing.
    const QString folder = qEnvironmentVariable("VELLICOR_SCREENSHOTS");
    if (folder.isEmpty()) GTEST_SKIP() << "set VELLICOR_SCREENSHOTS to a folder to save them";
    QDir().mkpath(folder);
    PreferencesWindowController controller;
    controller.window()->show();
    ASSERT_TRUE(TestEnvironment::waitForWindowExposed(controller.window()));
    // The device pixel ratio goes into each file name, so grabs at different scales do not
    // overwrite each other.
    const QString scale = QString::number(controller.window()->devicePixelRatioF());
    for (bool dark : {false, true}) {
        store().set(QStringLiteral("AppearanceMode"), dark ? 2 : 1);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const PreferencesPage& page : PreferencesPageTable::pages()) {
            controller.view()->selectPage(page.id);
            // A short spin lets the page repaint in the new scheme before the grab.
            TestEnvironment::spin(std::chrono::milliseconds(30));
            controller.window()->grab().save(
                QStringLiteral("%1/page%2-%3-%4x.png").arg(folder).arg(page.id).arg(scheme, scale));
        }
        controller.view()->presentLanguageSheet();
        TestEnvironment::spin(std::chrono::milliseconds(30));
        // French is toggled so the sheet is grabbed with one language chosen; accept closes the
        // sheet before the next scheme.
        if (auto* sheet = controller.view()->findChild<LanguageSelectionView*>()) {
            sheet->toggle(QStringLiteral("French"));
            sheet->grab().save(QStringLiteral("%1/languages-%2-%3x.png").arg(folder, scheme, scale));
            sheet->accept();
        }
        {
            // The engine picker, the cleanup view and the capability summary are grabbed together
            // in a stand-alone panel, which is destroyed at the end of the block.
            QWidget panel;
            auto* column = new QVBoxLayout(&panel);
            column->addWidget(new TranscriptionEngineSelectionView);
            column->addWidget(new DictationCleanupPreferencesView);
            column->addWidget(new ProviderCapabilitySummaryView(2));
            panel.resize(600, 1100);
            panel.show();
            TestEnvironment::spin(std::chrono::milliseconds(100));
            panel.grab().save(QStringLiteral("%1/picker-%2-%3x.png").arg(folder, scheme, scale));
        }
        // Rolls the window up and posts a finished transcript so the ticker has a long, bulleted
        // line. 300 ms lets the marquee move before the grab, and then the window is rolled back
        // down.
        controller.toggleWindowShade();
        center.post(QStringLiteral("TranscriptionCompleted"),
                    QStringLiteral("A finished transcript that is long enough to scroll across the rolled-up "
                                   "window\nwith a second line shown after a bullet."));
        TestEnvironment::spin(std::chrono::milliseconds(300));
        controller.window()->grab().save(QStringLiteral("%1/shaded-%2-%3x.png").arg(folder, scheme, scale));
        controller.toggleWindowShade();
    }
}
