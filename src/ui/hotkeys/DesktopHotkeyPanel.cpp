/*
 * Reports, under the hotkey settings, what became of the global hotkey: the manager's registration
 * message in a coloured tone and, where the desktop did not bind the key, commands and
 * configuration lines to bind by hand plus a button to ask again. All content comes from the
 * HotkeyManager singleton. redraw rebuilds every label text and visibility from scratch whenever
 * one of three manager signals fires, so nothing is carried between redraws. The accessors at the
 * end read back only the parts currently visible.
 */
#include "ui/hotkeys/DesktopHotkeyPanel.h"

#include "hotkeys/HotkeyManager.h"
#include "ui/controls/PreferencesStyle.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace PreferencesStyle;

namespace {
using State = GlobalHotkeys::DesktopBinding::State;

// Text to select and copy: a command or a configuration line, never wrapped inside a word.
QLabel* selectableBlock(QWidget* parent, const QString& accessibleName) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    label->setWordWrap(true);
    label->setAccessibleName(accessibleName);
    // Strong focus lets keyboard users tab to the block and then select its text with the
    // keyboard.
    label->setFocusPolicy(Qt::StrongFocus);
    label->setContentsMargins(8, 6, 8, 6);
    label->setAutoFillBackground(true);
    label->setBackgroundRole(QPalette::Base);
    expandHorizontally(label);
    return label;
}
}  // namespace

DesktopHotkeyPanel::DesktopHotkeyPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("desktopHotkeyPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    m_status = new ToneLabel(QString(), NamedColor::Secondary, this);
    m_status->setObjectName(QStringLiteral("desktopHotkeyStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setFont(PreferencesStyle::font(FontRole::Caption, m_status->font()));
    expandHorizontally(m_status);
    layout->addWidget(m_status);

    m_commandsTitle = caption(QStringLiteral("Command to bind to a key:"), this);
    layout->addWidget(m_commandsTitle);
    m_commands = selectableBlock(this, QStringLiteral("Hotkey commands"));
    m_commands->setObjectName(QStringLiteral("desktopHotkeyCommands"));
    layout->addWidget(m_commands);
    m_commandNote = caption(QString(), this);
    m_commandNote->setObjectName(QStringLiteral("desktopHotkeyCommandNote"));
    layout->addWidget(m_commandNote);
    m_configurationTitle = caption(QString(), this);
    layout->addWidget(m_configurationTitle);
    m_configuration = selectableBlock(this, QStringLiteral("Key binding lines"));
    m_configuration->setObjectName(QStringLiteral("desktopHotkeyConfiguration"));
    layout->addWidget(m_configuration);

    auto* row = new QHBoxLayout;
    m_askAgain = new QPushButton(QStringLiteral("Ask the Desktop Again"), this);
    m_askAgain->setObjectName(QStringLiteral("askDesktopAgain"));
    m_askAgain->setAccessibleName(m_askAgain->text());
    m_askAgain->setAutoDefault(false);
    row->addWidget(m_askAgain);
    row->addStretch();
    layout->addLayout(row);
    // The click only asks the manager; the panel changes later through desktopBindingChanged.
    connect(m_askAgain, &QPushButton::clicked, this, [] { HotkeyManager::shared().askDesktopAgain(); });

    HotkeyManager& hotkeys = HotkeyManager::shared();
    // Each signal leads to a full redraw, so the order in which they arrive does not matter.
    connect(&hotkeys, &HotkeyManager::desktopBindingChanged, this, &DesktopHotkeyPanel::redraw);
    connect(&hotkeys, &HotkeyManager::registrationMessageChanged, this, &DesktopHotkeyPanel::redraw);
    connect(&hotkeys, &HotkeyManager::registrationSucceededChanged, this, &DesktopHotkeyPanel::redraw);
    redraw();
}

void DesktopHotkeyPanel::redraw() {
    const HotkeyManager& hotkeys = HotkeyManager::shared();
    // Where the application grabs the key itself, only a combination the system refused is
    // shown: the reason, in the same look as a key the desktop did not give.
    const bool refusedGrab = !hotkeys.isBoundByDesktop() && hotkeys.combinationRefused();
    // The whole panel hides when neither case applies, for example when the application's own grab
    // succeeded.
    setVisible(hotkeys.isBoundByDesktop() || refusedGrab);
    const GlobalHotkeys::DesktopBinding binding = hotkeys.desktopBinding();

    m_status->setText(hotkeys.registrationMessage());
    m_status->setAccessibleName(m_status->text());
    // Orange for any trouble; otherwise green once registration succeeded, and the secondary
    // colour in every other case.
    const bool trouble = refusedGrab || binding.state == State::refused || binding.state == State::failed ||
                         binding.state == State::unavailable;
    m_status->setTone(trouble ? NamedColor::Orange : hotkeys.registrationSucceeded() ? NamedColor::Green
                                                                                     : NamedColor::Secondary);

    const bool byCommand = binding.state == State::byCommand;
    // Where the desktop bound nothing, a key binding of its own settings that runs the
    // command is the way forward, beside asking again.
    const bool askAgain = binding.state == State::refused || binding.state == State::failed;
    // Commands appear only in the byCommand, refused and failed states, and only when the binding
    // lists at least one.
    const bool showsCommands = (byCommand || askAgain) && !binding.commands.isEmpty();
    QStringList commands;
    // With two or more commands, the first two are shown labelled: {"a", "b"} becomes "On press:
    // a" and "On release: b"; further entries are not shown. A single command is shown as it is.
    if (showsCommands && binding.commands.size() > 1) {
        commands << QStringLiteral("On press:   ") + binding.commands.at(0)
                 << QStringLiteral("On release: ") + binding.commands.at(1);
    } else if (showsCommands) {
        commands = binding.commands;
    }
    // Counted on the binding itself, so the singular or plural title follows the commands even
    // while they are hidden.
    const bool several = binding.commands.size() > 1;
    // In the byCommand state the commands are the way to get a hotkey; in the other states they
    // are offered as an alternative to asking again.
    m_commandsTitle->setText(byCommand ? several ? QStringLiteral("Commands to bind to a key:")
                                                 : QStringLiteral("Command to bind to a key:")
                             : several ? QStringLiteral("Or bind a key in the desktop's settings to these commands:")
                                       : QStringLiteral("Or bind a key in the desktop's settings to this command:"));
    m_commandsTitle->setVisible(byCommand || showsCommands);
    m_commands->setText(commands.join(u'\n'));
    m_commands->setVisible(showsCommands);
    // The note carries binding.detail only in the byCommand state and hides itself when empty.
    m_commandNote->setText(byCommand ? binding.detail : QString());
    m_commandNote->setVisible(!m_commandNote->text().isEmpty());

    // Sway's lines stand beside the commands also where its portal bound nothing.
    const bool configuration = (byCommand || showsCommands) && !binding.configurationLines.isEmpty();
    m_configurationTitle->setText(
        QStringLiteral("For sway, add these lines to %1, then reload sway (swaymsg reload):").arg(binding.configurationFile));
    m_configurationTitle->setVisible(configuration);
    m_configuration->setText(binding.configurationLines.join(u'\n'));
    m_configuration->setVisible(configuration);

    // Asking again is offered only for refused and failed; unavailable is shown in orange but
    // without the button.
    m_askAgain->setVisible(askAgain);
}

QString DesktopHotkeyPanel::statusText() const { return m_status->text(); }
// isVisibleTo(this) judges visibility relative to the panel, so tests get the text even while the
// panel is not on screen; hidden parts read as empty.
QString DesktopHotkeyPanel::commandText() const { return m_commands->isVisibleTo(this) ? m_commands->text() : QString(); }
QString DesktopHotkeyPanel::configurationText() const {
    return m_configuration->isVisibleTo(this) ? m_configuration->text() : QString();
}
bool DesktopHotkeyPanel::offersAskAgain() const { return m_askAgain->isVisibleTo(this); }
