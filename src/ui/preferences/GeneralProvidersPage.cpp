/*
 * Shows the sections of the General or Providers page in one vertical layout, chosen from the
 * view's active tab and transcription engine. The constructor builds once and rebuilds on every
 * tab or engine change. rebuild compares the wanted names with m_entries. It deletes sections that
 * leave together with their dividers, keeps the survivors untouched, creates the missing ones
 * through makeSection and reinserts everything in order ahead of the closing stretch. m_entries is
 * the record of what the layout holds, and the three query methods answer from it.
 */
#include "ui/preferences/GeneralProvidersPage.h"

#include "ui/controls/PreferencesStyle.h"
#include "ui/preferences/GeneralSections.h"
#include "ui/preferences/PreferencesView.h"
#include "ui/preferences/ProvidersSections.h"

#include <QVBoxLayout>
#include <algorithm>

namespace {
constexpr int kGeneralPage = 0;
constexpr int kProvidersPage = 9;
}  // namespace

GeneralProvidersPage::GeneralProvidersPage(PreferencesView& view, QWidget* parent)
    : QWidget(parent), m_view(view), m_layout(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("GeneralProvidersPage"));
    m_layout->setContentsMargins(10, 10, 10, 10);
    m_layout->setSpacing(18);
    m_layout->setAlignment(Qt::AlignTop);
    // The stretch is added before any section. Sections are later inserted at indexes counted from
    // 0, so the stretch stays last and the sections stay at the top.
    m_layout->addStretch(1);
    rebuild();
    connect(&m_view, &PreferencesView::activeTabChanged, this, &GeneralProvidersPage::rebuild);
    connect(&m_view, &PreferencesView::transcriptionEngineChanged, this, &GeneralProvidersPage::rebuild);
}

// Any other page id yields an empty list, so rebuild removes every section. An engine outside 0–5
// gets only the engine picker. For example, engine 3 gives engine, openAIKey, translation,
// formattingStyle.
QStringList GeneralProvidersPage::sectionsFor(int pageID, qint64 engineID) {
    if (pageID == kGeneralPage)
        return {QStringLiteral("startup"),    QStringLiteral("hotkey"), QStringLiteral("menuBarIcon"),
                QStringLiteral("appIcon"),    QStringLiteral("resultMode"), QStringLiteral("voice"),
                QStringLiteral("actions")};
    if (pageID != kProvidersPage) return {};
    QStringList sections{QStringLiteral("engine")};
    if (engineID == 0) sections << QStringLiteral("geminiKey");
    if (engineID == 2) sections << QStringLiteral("metaKey");
    if (engineID == 3 || engineID == 5) sections << QStringLiteral("openAIKey");
    if (engineID == 4) sections << QStringLiteral("localWhisper");
    if (engineID >= 0 && engineID <= 5) sections << QStringLiteral("translation");
    if (engineID == 0 || engineID == 3 || engineID == 5) sections << QStringLiteral("formattingStyle");
    if (engineID == 0) sections << QStringLiteral("phonetic");
    return sections;
}

// Only the General page's closing actions section goes without a divider; every Providers section
// has one, including the last.
bool GeneralProvidersPage::hasDividerAfter(const QString& section) { return section != QStringLiteral("actions"); }

QStringList GeneralProvidersPage::shownSections() const {
    QStringList names;
    for (const Entry& entry : m_entries) names << entry.name;
    return names;
}

QWidget* GeneralProvidersPage::section(const QString& name) const {
    for (const Entry& entry : m_entries)
        if (entry.name == name) return entry.section;
    return nullptr;
}

int GeneralProvidersPage::dividerCount() const {
    int count = 0;
    for (const Entry& entry : m_entries) count += entry.divider ? 1 : 0;
    return count;
}

void GeneralProvidersPage::rebuild() {
    // Returning when the lists match keeps every widget and its state, and skips the layout work
    // on repeated signals.
    const QStringList wanted = sectionsFor(m_view.activeTab(), m_view.transcriptionEngine());
    if (wanted == shownSections()) return;
    // Painting is paused so the half-removed and reordered states in between are never drawn.
    setUpdatesEnabled(false);
    QList<Entry> kept;
    for (Entry& entry : m_entries) {
        if (wanted.contains(entry.name)) {
            kept.append(entry);
            continue;
        }
        // QPointer::data() is null for a widget already destroyed elsewhere, and deleting null
        // does nothing.
        delete entry.section.data();
        delete entry.divider.data();
    }
    QList<Entry> next;
    for (const QString& name : wanted) {
        auto found = std::find_if(kept.begin(), kept.end(), [&](const Entry& e) { return e.name == name; });
        if (found != kept.end()) {
            next.append(*found);
            continue;
        }
        // The section is parented to the page inside makeSection; the divider is created with the
        // page as its parent.
        Entry entry{name, makeSection(name), nullptr};
        if (hasDividerAfter(name)) entry.divider = PreferencesStyle::divider(this);
        next.append(entry);
    }
    // Put every item in page order in front of the closing stretch.
    for (const Entry& entry : next) {
        // Kept widgets are still in the layout at their old positions; removing them first lets
        // each insertWidget below place it at its exact index.
        m_layout->removeWidget(entry.section);
        if (entry.divider) m_layout->removeWidget(entry.divider);
    }
    // Each section is followed by its divider. For example, startup goes to index 0, its divider
    // to 1, and hotkey to 2, leaving the stretch after the last item.
    int index = 0;
    for (const Entry& entry : next) {
        m_layout->insertWidget(index++, entry.section);
        if (entry.divider) m_layout->insertWidget(index++, entry.divider);
    }
    m_entries = next;
    settleLayout();
    setUpdatesEnabled(true);
}

void GeneralProvidersPage::settleLayout() {
    if (!isVisible()) return;  // laid out when shown
    // The new sections are shown and laid out now rather than a few event-loop turns later:
    // until the scroll area learns the page's new height-for-width, the page keeps its old
    // height and squeezes the wrapped captions of the new sections.
    for (const Entry& entry : m_entries) {
        // A widget whose shown or hidden state was set explicitly keeps that state, so a section
        // its own code has hidden stays hidden.
        if (!entry.section->testAttribute(Qt::WA_WState_ExplicitShowHide)) entry.section->show();
        if (entry.divider && !entry.divider->testAttribute(Qt::WA_WState_ExplicitShowHide)) entry.divider->show();
    }
    m_layout->activate();
    // The page only grows here. For example, with a height of 600 and a heightForWidth of 720, it
    // is resized to 720; with 800 it stays at 800.
    if (hasHeightForWidth()) resize(width(), std::max(height(), heightForWidth(width())));
}

QWidget* GeneralProvidersPage::makeSection(const QString& name) {
    QWidget* made = nullptr;
    if (name == QStringLiteral("startup")) made = GeneralSections::startupSection(m_view);
    else if (name == QStringLiteral("hotkey")) made = GeneralSections::hotkeySection();
    else if (name == QStringLiteral("menuBarIcon")) made = GeneralSections::menuBarIconSection();
    else if (name == QStringLiteral("appIcon")) made = GeneralSections::appIconSection();
    else if (name == QStringLiteral("resultMode")) made = GeneralSections::resultModeSection();
    else if (name == QStringLiteral("voice")) made = GeneralSections::voiceSection();
    else if (name == QStringLiteral("actions")) made = GeneralSections::actionsSection();
    else if (name == QStringLiteral("engine")) made = ProvidersSections::engineSection(m_view);
    else if (name == QStringLiteral("geminiKey")) made = ProvidersSections::keySection(APICredentialProvider::gemini);
    else if (name == QStringLiteral("metaKey")) made = ProvidersSections::keySection(APICredentialProvider::meta);
    else if (name == QStringLiteral("openAIKey")) made = ProvidersSections::keySection(APICredentialProvider::openAI);
    else if (name == QStringLiteral("localWhisper")) made = ProvidersSections::localWhisperGroup();
    else if (name == QStringLiteral("translation")) made = ProvidersSections::translationSection(m_view);
    else if (name == QStringLiteral("formattingStyle")) made = ProvidersSections::formattingStyleSection();
    else if (name == QStringLiteral("phonetic")) made = ProvidersSections::phoneticSection();
    // The General builders create parentless widgets, so the page takes ownership here. The
    // "section" property tags each widget with its name.
    made->setParent(this);
    made->setProperty("section", name);
    return made;
}
