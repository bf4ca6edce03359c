// The layout of the preferences view: sidebar, header, detail area and footer, and the
// page switch of the detail area.
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "settings/AppInfo.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/preferences/PreferencesHeader.h"
#include "ui/preferences/PreferencesPageTable.h"
#include "ui/preferences/PreferencesPages.h"
#include "ui/preferences/PreferencesSidebar.h"
#include "ui/preferences/PreferencesView.h"
#include "ui/controls/WebLinks.h"

namespace {

using namespace PreferencesPageTable;

// Pages 0 and 9 and ids without a page share one slot.
int slotFor(int pageID) {
    if (pageID == Providers || !page(pageID)) return General;
    return pageID;
}

// Every page scrolls, so the window fits a small screen; the Enrichment and Speech Health
// pages bring their own scroll areas.
bool scrolls(int slot) { return slot != Enrichment && slot != SpeechHealth; }

QWidget* makePage(int slot, PreferencesView& view) {
    switch (slot) {
    case AudioVocabulary: return makeAudioVocabularyPage(view);
    case CostHistory: return makeCostAndHistoryPage(view);
    case WatchFolder: return makeWatchFolderPage(view);
    case Enrichment: return makeEnrichmentPage(view);
    case TestWindow: return makeTestWindowPage(view);
    case Log: return makeLogPage(view);
    case SpeechHealth: return makeSpeechHealthPage(view);
    case About: return makeAboutPage(view);
    default: return makeGeneralProvidersPage(view);
    }
}

QWidget* makeFooter() {
    auto* footer = new QWidget;
    footer->setObjectName(QStringLiteral("PreferencesFooter"));
    footer->setAutoFillBackground(true);
    footer->setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(PreferencesStyle::divider());
    auto* row = new QHBoxLayout;
    row->setContentsMargins(15, 12, 15, 12);
    auto* version = PreferencesStyle::caption(AppInfo::versionLine());
    version->setWordWrap(false);
    version->setObjectName(QStringLiteral("FooterVersion"));
    auto* changes = PreferencesStyle::caption(QStringLiteral("Changes apply immediately"));
    changes->setWordWrap(false);
    auto* manual = new QToolButton;
    manual->setObjectName(QStringLiteral("UserManualButton"));
    manual->setAutoRaise(true);
    manual->setFocusPolicy(Qt::NoFocus);
    manual->setIconSize(QSize(20, 20));
    manual->setToolTip(QStringLiteral("Open User Manual"));
    manual->setAccessibleName(QStringLiteral("Open User Manual"));
    SymbolIcon::apply(manual, QStringLiteral("questionmark.circle"));
    QObject::connect(manual, &QToolButton::clicked, manual, [manual] { WebLinks::open(WebLinks::userManual(), manual); });
    row->addWidget(version);
    row->addStretch();
    row->addWidget(changes);
    row->addStretch();
    row->addWidget(manual);
    column->addLayout(row);
    return footer;
}

}  // namespace

void PreferencesView::buildLayout() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    m_sidebar = new PreferencesSidebar(*this);
    body->addWidget(m_sidebar);
    body->addWidget(PreferencesStyle::verticalDivider());

    auto* detailColumn = new QVBoxLayout;
    detailColumn->setSpacing(0);
    m_header = new PreferencesHeader(*this);
    connect(m_header, &PreferencesHeader::rollUpRequested, this, &PreferencesView::rollUpRequested);
    detailColumn->addWidget(m_header);
    detailColumn->addWidget(PreferencesStyle::divider());
    m_detail = new QStackedWidget;
    m_detail->setObjectName(QStringLiteral("PreferencesDetail"));
    detailColumn->addWidget(m_detail, 1);
    body->addLayout(detailColumn, 1);

    root->addLayout(body, 1);
    root->addWidget(makeFooter());

    setTabOrder(m_sidebar->searchField(), m_sidebar->pageList());
    // No page yet: each page costs memory and time to make, so only the one first shown is
    // made (see showEvent); a window opened on a chosen page never makes the stored one.
}

QWidget* PreferencesView::pageWidget(int pageID) {
    const int slot = slotFor(pageID);
    if (slot != TestWindow) {
        if (QWidget* kept = m_pages.value(slot)) return kept;
    }
    QWidget* page = makePage(slot, *this);
    QWidget* hosted = page;
    if (scrolls(slot)) {
        auto* scroll = new QScrollArea;
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(page);
        hosted = scroll;
        if (slot == General) {
            // Runs after the page has rebuilt its sections for the new id (connected later).
            connect(this, &PreferencesView::activeTabChanged, scroll, [this, scroll](int shownID) {
                if (slotFor(shownID) == General)
                    scroll->verticalScrollBar()->setValue(m_sharedSlotScrollPositions.value(shownID, 0));
            });
        }
    }
    hosted->setProperty("pageSlot", slot);
    m_detail->addWidget(hosted);
    if (slot == TestWindow) m_testWindowPage = hosted;
    else m_pages.insert(slot, hosted);
    return hosted;
}

void PreferencesView::showPageDetail(int pageID) {
    // The Test Window page is made anew each time it is shown.
    if (m_testWindowPage && slotFor(pageID) != TestWindow) {
        m_testWindowPage->deleteLater();
        m_detail->removeWidget(m_testWindowPage);
        m_testWindowPage = nullptr;
    } else if (m_testWindowPage && m_detail->currentWidget() == m_testWindowPage) {
        return;  // already showing
    }
    if (m_shownPageID && slotFor(*m_shownPageID) == General)
        if (auto* scroll = qobject_cast<QScrollArea*>(m_detail->currentWidget()))
            m_sharedSlotScrollPositions.insert(*m_shownPageID, scroll->verticalScrollBar()->value());
    m_shownPageID = pageID;
    m_detail->setCurrentWidget(pageWidget(pageID));
}

QWidget* PreferencesView::currentPageWidget() const { return m_detail->currentWidget(); }
