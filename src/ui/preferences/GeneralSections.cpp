/*
 * Builds four sections of the General preferences page: startup and updates, the speech hotkey,
 * the menu bar icon and the app icon. Each section function creates its controls and defines a
 * redraw lambda that copies the current values into them with signals blocked. It connects change
 * notifications from the PreferencesView, the Defaults store or the HotkeyManager to that lambda.
 * User actions go the other way: a click or activation writes through the view, the Defaults store
 * or a GeneralPageActions call, then posts a notification or redraws. AppIconTile is a checkable
 * button that paints its own picture, caption and selection frame.
 */
#include "ui/preferences/GeneralSections.h"
#include "platform/PlatformTexts.h"

#include "hotkeys/HotkeyManager.h"
#include "hotkeys/SpeechHotkeyOption.h"
#include "platform/Defaults.h"
#include "settings/AppIconChoice.h"
#include "ui/controls/BoundControls.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SectionLayout.h"
#include "ui/controls/SpeechHotkeyOptionRows.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/hotkeys/CustomSpeechHotkeyRecorder.h"
#include "ui/hotkeys/DesktopHotkeyPanel.h"
#include "ui/preferences/GeneralPageActions.h"
#include "ui/preferences/GeneralPageTexts.h"
#include "ui/preferences/PreferencesView.h"
#include "updates/UpdateController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

using PlatformTexts::onThisSystem;

using PreferencesStyle::NamedColor;
using PreferencesStyle::ToneLabel;
using SectionLayout::column;
using SectionLayout::smallCaption;
using SectionLayout::symbolLine;

namespace {

// Keys in the Defaults store that the hotkey section watches; a change to any of the four runs its
// redraw.
const QString kShortcutKey = QStringLiteral("SelectedShortcutIndex");
const QString kLiveResultModeKey = QStringLiteral("LiveResultMode");
const QString kCustomModifiersKey = QStringLiteral("CustomSpeechHotkeyModifiers");
const QString kCustomKeyCodeKey = QStringLiteral("CustomSpeechHotkeyKeyCode");

// Full display name of each icon choice, used for the tile's tooltip and accessible name; a value
// outside the listed cases gets an empty string.
QString appIconTitle(AppIconChoice choice) {
    switch (choice) {
    case AppIconChoice::largeDictaphone: return QStringLiteral("Large Dictaphone");
    case AppIconChoice::classicDictaphone: return QStringLiteral("Classic Dictaphone");
    case AppIconChoice::typewriter: return QStringLiteral("Typewriter");
    case AppIconChoice::vellicor: return QStringLiteral("Vellicor");
    case AppIconChoice::steno: return QStringLiteral("Steno");
    }
    return {};
}

// Caption drawn under a tile. The two dictaphone choices keep only their first word, so "Classic
// Dictaphone" becomes "Classic", and every other choice keeps its full title.
QString appIconShortLabel(AppIconChoice choice) {
    switch (choice) {
    case AppIconChoice::largeDictaphone: return QStringLiteral("Large");
    case AppIconChoice::classicDictaphone: return QStringLiteral("Classic");
    default: return appIconTitle(choice);
    }
}

// The app icon tile: the picture, the short label, a selection frame.
class AppIconTile : public QToolButton {
public:
    AppIconTile(AppIconChoice choice, QWidget* parent) : QToolButton(parent), m_choice(choice) {
        const QString title = appIconTitle(choice);
        setToolTip(title);
        setAccessibleName(QStringLiteral("Use ") + title + QStringLiteral(" app icon"));
        setObjectName(QStringLiteral("appIconTile%1").arg(int(choice)));
        setCheckable(true);
        // The width is 80. The height is 64 + 7 + 7 + 6 + 4 = 88 plus the font's line height, so a
        // 16-pixel line gives a tile of 80 by 104.
        setFixedSize(76 + 4, 64 + 7 + 7 + 6 + fontMetrics().height() + 4);
        setCursor(Qt::PointingHandCursor);
        // When no image exists for the choice, the tile shows the "app.dashed" symbol instead. The
        // symbol property names whichever of the two is drawn.
        const std::optional<QIcon> image = AppIconChoices::image(choice);
        m_icon = image ? *image : SymbolIcon::icon(QStringLiteral("app.dashed"));
        setProperty(SymbolIcon::kSymbolProperty, image ? AppIconChoices::assetName(choice) : QStringLiteral("app.dashed"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by one pixel so the 2-pixel selection pen, centred on the path, stays inside the
        // widget and is not clipped.
        const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
        const QColor accent = palette().color(QPalette::Highlight);
        // A checked tile is filled with the highlight colour at 14% opacity and outlined in it. An
        // unchecked one is filled with the secondary colour at 6% and has no outline.
        QColor fill = isChecked() ? accent : PreferencesStyle::color(NamedColor::Secondary, palette());
        fill.setAlphaF(isChecked() ? 0.14 : 0.06);
        painter.setPen(isChecked() ? QPen(accent, 2) : Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(frame, 10, 10);
        // The picture is centred horizontally, 7 pixels from the top; in an 80-pixel tile its left
        // edge is at (80 - 64) / 2 = 8.
        const QRect picture(QPoint((width() - 64) / 2, 7), QSize(64, 64));
        m_icon.paint(&painter, picture);
        QFont font = PreferencesStyle::font(PreferencesStyle::FontRole::Caption);
        font.setPointSizeF(font.pointSizeF() - 1);
        font.setWeight(isChecked() ? QFont::DemiBold : QFont::Normal);
        painter.setFont(font);
        painter.setPen(palette().color(QPalette::WindowText));
        // The caption box starts 6 pixels under the picture, at y = 77, and leaves 4 pixels at the
        // bottom; in a 104-pixel tile it is 23 pixels high.
        painter.drawText(QRect(0, 7 + 64 + 6, width(), height() - 7 - 64 - 6 - 4), Qt::AlignHCenter | Qt::AlignTop,
                         appIconShortLabel(m_choice));
    }

private:
    // The choice picks the caption on every paint; m_icon is resolved once in the constructor and
    // reused.
    AppIconChoice m_choice;
    QIcon m_icon;
};

}  // namespace

namespace GeneralSections {

// The lambdas below hold view by reference, so the view must outlive the returned section.
QWidget* startupSection(PreferencesView& view) {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("startupSection"));
    QVBoxLayout* layout = column(section, 10);
    layout->addWidget(PreferencesStyle::sectionTitle(QStringLiteral("Startup & Updates"), section));

    auto* login = new QCheckBox(QStringLiteral("Open Vellicor at login"), section);
    login->setObjectName(QStringLiteral("launchAtLogin"));
    login->setAccessibleName(login->text());
    layout->addWidget(login);
    // Starts empty; redraw shows it only while the view holds a launch-at-login message.
    auto* loginMessage = PreferencesStyle::warning(QString(), section);
    loginMessage->setObjectName(QStringLiteral("launchAtLoginMessage"));
    loginMessage->setTextFormat(Qt::PlainText);  // may carry a file-system error
    loginMessage->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Caption));
    layout->addWidget(loginMessage);

    auto* updateRow = new QHBoxLayout;
    auto* check = new QPushButton(QStringLiteral("Check for Updates…"), section);
    check->setObjectName(QStringLiteral("checkForUpdates"));
    check->setAccessibleName(check->text());
    auto* updateCaption = PreferencesStyle::caption(
        Updater::howToUpdate() + QStringLiteral(" Nothing is installed without your approval."), section);
    PreferencesStyle::expandHorizontally(updateCaption);
    updateRow->addWidget(check, 0, Qt::AlignVCenter);
    updateRow->addWidget(updateCaption, 1);
    layout->addLayout(updateRow);

    auto* automatic = new QCheckBox(QStringLiteral("Automatically check for updates"), section);
    automatic->setObjectName(QStringLiteral("automaticUpdateChecks"));
    automatic->setAccessibleName(automatic->text());
    layout->addWidget(automatic);
    // Without a configured updater, the automatic-check box is disabled and the status line below
    // explains why instead of showing the ready seal.
    const bool configured = UpdateController::shared().isConfigured();
    automatic->setEnabled(configured);
    ToneLabel* readinessLabel = nullptr;
    layout->addWidget(symbolLine(
        configured ? QStringLiteral("checkmark.seal") : QStringLiteral("info.circle"),
        configured ? QStringLiteral("The updater is ready to use the signed update feed.")
                   : QStringLiteral("This build has no update feed, so it does not check for updates itself."),
        NamedColor::Secondary, section, &readinessLabel));
    // symbolLine hands back its text label through the last argument, and this line relies on it
    // having been filled.
    readinessLabel->setObjectName(QStringLiteral("updateReadiness"));

    // Copies the view's three values into the controls. The blockers keep these programmatic
    // changes from emitting the boxes' own signals.
    auto redraw = [&view, login, loginMessage, automatic] {
        const QSignalBlocker a(login), b(automatic);
        login->setChecked(view.launchAtLoginEnabled());
        loginMessage->setVisible(view.launchAtLoginMessage().has_value());
        loginMessage->setText(view.launchAtLoginMessage().value_or(QString()));
        automatic->setChecked(view.automaticUpdateChecks());
    };
    // Runs once now so the controls start in step, then again whenever the view reports that any
    // of the three values changed.
    redraw();
    QObject::connect(&view, &PreferencesView::launchAtLoginEnabledChanged, section, redraw);
    QObject::connect(&view, &PreferencesView::launchAtLoginMessageChanged, section, redraw);
    QObject::connect(&view, &PreferencesView::automaticUpdateChecksChanged, section, redraw);
    // clicked fires only for user clicks. The requested state goes to setLaunchAtLogin, and the
    // view stores the state and message it returns, which can differ from the request.
    QObject::connect(login, &QCheckBox::clicked, section, [&view, redraw](bool enabled) {
        const GeneralPageActions::LaunchAtLoginState state = GeneralPageActions::setLaunchAtLogin(enabled);
        view.setLaunchAtLoginEnabled(state.enabled);
        view.setLaunchAtLoginMessage(state.message);
        redraw();  // the toggle shows the real state even when nothing changed
    });
    QObject::connect(check, &QPushButton::clicked, section, [] { GeneralPageActions::checkForUpdates(); });
    // Records the choice in the view, then passes it to GeneralPageActions. No redraw is needed
    // because the box already shows the clicked state.
    QObject::connect(automatic, &QCheckBox::clicked, section, [&view](bool enabled) {
        view.setAutomaticUpdateChecks(enabled);
        GeneralPageActions::setAutomaticUpdateChecks(enabled);
    });
    return section;
}

QWidget* hotkeySection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("hotkeySection"));
    QVBoxLayout* layout = column(section, 6);
    layout->addWidget(PreferencesStyle::sectionTitle(QStringLiteral("Speech Recognition Hotkey"), section));

    auto* picker = new QComboBox(section);
    picker->setObjectName(QStringLiteral("hotkeyPicker"));
    picker->setAccessibleName(QStringLiteral("Speech Recognition Hotkey"));
    picker->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // speechHotkeyOptionRows fills the rows; the activation handler below reads each row's item
    // data back as a preset id.
    speechHotkeyOptionRows(picker);
    layout->addWidget(picker);

    QLabel* help = PreferencesStyle::gestureLine(section);
    help->setObjectName(QStringLiteral("hotkeyHelp"));
    PreferencesStyle::expandHorizontally(help);
    layout->addWidget(help);
    layout->addWidget(new DesktopHotkeyPanel(section));

    auto* recorder = new CustomSpeechHotkeyRecorder(section);
    recorder->setObjectName(QStringLiteral("customHotkeyRecorder"));
    layout->addWidget(recorder);
    auto* customNote = smallCaption(GeneralPageTexts::customComboNote(), section);
    customNote->setObjectName(QStringLiteral("customComboNote"));
    layout->addWidget(customNote);
    auto* explanation = PreferencesStyle::caption(QString(), section);
    explanation->setObjectName(QStringLiteral("hotkeyExplanation"));
    layout->addWidget(explanation);
    auto* modifierNote = smallCaption(QString(), section, NamedColor::Orange);
    modifierNote->setObjectName(QStringLiteral("modifierOnlyNote"));
    layout->addWidget(modifierNote);

    // Presets that cannot work in this session are unavailable in the list; for the chosen
    // one the help lines and small print say only what works here (where it cannot work, the
    // desktop panel above says why). The keys a desktop bound replace the preset's in the help
    // line; where it bound none, the line names no keys.
    const auto redraw = [=] {
        // The stored preset id drives everything below; the picker row is looked up from it rather
        // than used as a row index.
        const Defaults& store = Defaults::standard();
        const qint64 id = store.integer(kShortcutKey);
        // Availability is marked again on each redraw, before the stored row is selected.
        markUnavailableSpeechHotkeys(picker);
        {
            // Blocked so that selecting the stored row raises none of the picker's index-change
            // signals; only a user activation writes the setting.
            const QSignalBlocker blocker(picker);
            picker->setCurrentIndex(speechHotkeyRowOf(picker, int(id)));
        }
        // A preset works when speechHotkeyUnavailableReason returns nothing for it.
        const bool works = !speechHotkeyUnavailableReason(int(id));
        // Keys another program holds paste nothing: the panel below says so in their place.
        const bool held = speechHotkeyKeysHeld(int(id));
        const HotkeyManager& hotkeys = HotkeyManager::shared();
        help->setText(speechHotkeyHelpLine(SpeechHotkeyOption::option(int(id)), hotkeys.keysForSteps()));
        // The help line needs both a working preset and keys that no other program holds.
        help->setVisible(works && !held);
        // The recorder and its note appear only for the custom preset id.
        recorder->setVisible(id == SpeechHotkeyOption::customId);
        customNote->setVisible(id == SpeechHotkeyOption::customId);
        const std::optional<QString> text = GeneralPageTexts::hotkeyExplanation(id, store.integer(kLiveResultModeKey));
        // The explanation also depends on the stored live result mode, and it stays hidden when no
        // text exists for that pair.
        explanation->setVisible(works && !held && text.has_value());
        explanation->setText(text.value_or(QString()));
        using Session = GeneralPageTexts::HotkeySession;
        // The session is grabsKeys when the desktop binds nothing, desktopKeyBinding when its
        // binding is by command, and desktopShortcuts otherwise; it picks the wording of the
        // modifier-only note.
        const Session session = !hotkeys.isBoundByDesktop() ? Session::grabsKeys
                                : hotkeys.desktopBinding().state == GlobalHotkeys::DesktopBinding::State::byCommand
                                    ? Session::desktopKeyBinding
                                    : Session::desktopShortcuts;
        modifierNote->setText(GeneralPageTexts::modifierOnlyNote(session));
        // Unlike the help line, this note ignores held keys. It shows for a working preset
        // whenever showsModifierOnlyNote accepts the id together with the stored custom modifiers.
        modifierNote->setVisible(works && GeneralPageTexts::showsModifierOnlyNote(id, store.integer(kCustomModifiersKey)));
    };
    // Redraw follows the four stored keys and the hotkey manager's binding and registration
    // changes, so a change made elsewhere shows while the page is open.
    DefaultsBinding::watch(section, {kShortcutKey, kLiveResultModeKey, kCustomModifiersKey, kCustomKeyCodeKey}, redraw);
    QObject::connect(&HotkeyManager::shared(), &HotkeyManager::desktopBindingChanged, section, redraw);
    QObject::connect(&HotkeyManager::shared(), &HotkeyManager::registrationSucceededChanged, section, redraw);
    QObject::connect(&HotkeyManager::shared(), &HotkeyManager::registrationMessageChanged, section, redraw);
    // activated fires only for a user choice. The row's data gives the preset id, which is stored
    // and posted only when it differs from the stored one.
    QObject::connect(picker, &QComboBox::activated, section, [picker](int row) {
        const int id = picker->itemData(row).toInt();
        if (Defaults::standard().integer(kShortcutKey) == id)
            return;  // the same preset again changes nothing
        Defaults::standard().set(kShortcutKey, id);
        GeneralPageActions::postShortcutChanged();
    });
    return section;
}

QWidget* menuBarIconSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("menuBarIconSection"));
    QVBoxLayout* layout = column(section, 7);
    layout->addWidget(PreferencesStyle::sectionTitle(onThisSystem(u"Menu Bar Icon — Beta Experiment"), section));
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(onThisSystem(u"Menu bar icon"), section);
    auto* picker = new QComboBox(section);
    picker->setObjectName(QStringLiteral("menuBarIconPicker"));
    picker->setAccessibleName(onThisSystem(u"Menu bar icon"));
    label->setBuddy(picker);
    // The item data is the stored MenuBarIconStyle value, 0 or 5, so rows are found by their data,
    // not by their index.
    picker->addItem(QStringLiteral("Microphone"), 0);
    picker->addItem(QStringLiteral("Dev Idivudiv"), 5);
    // Caps the picker so the label and the picker together stay within 330 pixels.
    picker->setMaximumWidth(330 - label->sizeHint().width());
    row->addWidget(label);
    row->addWidget(picker);
    row->addStretch();
    layout->addLayout(row);
    layout->addWidget(PreferencesStyle::caption(
        onThisSystem(u"Compare the Microphone and Dev Idivudiv at actual menu-bar size. Both are black in Light Mode, white in Dark Mode, green while listening, and orange while transcribing. Microphone is the default."),
        section));
    const QString key = QStringLiteral("MenuBarIconStyle");
    // Selects the row whose data equals the stored value, with the picker's signals blocked. A
    // value with no row makes findData return -1, which leaves the picker with no selection.
    DefaultsBinding::watch(section, {key}, [picker, key] {
        const QSignalBlocker blocker(picker);
        picker->setCurrentIndex(picker->findData(int(Defaults::standard().integer(key))));
    });
    // Writes and posts only on a real change, so picking the current icon again does nothing.
    QObject::connect(picker, &QComboBox::activated, section, [picker, key](int row) {
        const int value = picker->itemData(row).toInt();
        if (Defaults::standard().integer(key) == value) return;
        Defaults::standard().set(key, value);
        GeneralPageActions::postMenuBarIconChanged();
    });
    return section;
}

QWidget* appIconSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("appIconSection"));
    QVBoxLayout* layout = column(section, 9);
    layout->addWidget(PreferencesStyle::sectionTitle(QStringLiteral("App Icon — Beta Experiment"), section));
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    // Tiles are kept in the order of AppIconChoices::all; redraw and the click handlers rely on
    // tile i matching entry i.
    QList<AppIconTile*> tiles;
    for (AppIconChoice choice : AppIconChoices::all) {
        auto* tile = new AppIconTile(choice, section);
        tiles.append(tile);
        row->addWidget(tile, 0, Qt::AlignTop);
    }
    row->addStretch();
    layout->addLayout(row);
    layout->addWidget(PreferencesStyle::caption(
        onThisSystem(u"The new enlarged Dictaphone is the default. Your choice changes the running app in the Dock and app switcher and returns after relaunch; Finder continues to show the icon built into the application."),
        section));
    // Checks the tile whose position equals the stored AppIconStyle value and unchecks the rest. A
    // stored value outside the tile range leaves none checked, and update() repaints each frame.
    auto redraw = [tiles] {
        const qint64 stored = Defaults::standard().integer(QStringLiteral("AppIconStyle"));
        for (int i = 0; i < tiles.size(); ++i) {
            tiles[i]->setChecked(i == stored);
            tiles[i]->update();
        }
    };
    DefaultsBinding::watch(section, {QStringLiteral("AppIconStyle")}, redraw);
    for (int i = 0; i < tiles.size(); ++i) {
        // A click on the selected tile would uncheck it: the stored value decides instead.
        QObject::connect(tiles[i], &QToolButton::clicked, section, [choice = AppIconChoices::all[size_t(i)], redraw] {
            GeneralPageActions::selectAppIcon(choice);
            redraw();
        });
    }
    return section;
}

}  // namespace GeneralSections
