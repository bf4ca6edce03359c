/*
 * Builds the provider and transcription sections of the preferences pages, each as a new widget
 * with no parent that the caller places into a page. Every builder stacks its parts in a column
 * layout; toggles and choice groups are tied to a defaults key, and text that depends on a setting
 * is refreshed either by `DefaultsBinding::watch` on that key or by `PreferencesView` change
 * signals. Those connections are made with the section or a label as their context object, so they
 * end when that widget is destroyed. Two small event filters keep labels right after a change:
 * `LinkColourFollower` lays a link out again when the palette changes, and `ElideToWidth` re-cuts
 * a one-line label to its width from the full text kept in its tooltip.
 */
#include "ui/preferences/ProvidersSections.h"
#include "platform/PlatformTexts.h"

#include "engines/local/LocalWhisperClient.h"
#include "platform/Defaults.h"
#include "ui/controls/BoundControls.h"
#include "ui/controls/DictationCleanupPreferencesView.h"
#include "ui/controls/FolderLinks.h"
#include "ui/controls/PreferencesStyle.h"
#include "ui/controls/SectionLayout.h"
#include "ui/controls/SymbolIcon.h"
#include "ui/controls/WebLinks.h"
#include "ui/credentials/LockedCredentialEditor.h"
#include "ui/engines/LocalWhisperAdvancedSettingsView.h"
#include "ui/engines/LocalWhisperModelSettingsView.h"
#include "ui/preferences/PreferencesView.h"
#include "ui/preferences/TranscriptionEngineSelectionView.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using PlatformTexts::onThisSystem;

using PreferencesStyle::NamedColor;
using PreferencesStyle::ToneLabel;
using SectionLayout::column;
using SectionLayout::smallCaption;
using SectionLayout::symbolLine;

namespace {

// A caption-size link; the page it opens is named in its tooltip.
// Qt lays a rich text out once, its links in the link colour of the palette then: after a
// look switch the text is laid out again, in the new look's.
class LinkColourFollower : public QObject {
public:
    // Parented to the label, so the follower is deleted with it; it watches only that label.
    explicit LinkColourFollower(QLabel* label) : QObject(label), m_label(label) { label->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        // `PaletteChange` covers a palette set on the label itself, `ApplicationPaletteChange` a
        // new application palette such as a light/dark switch.
        if (watched == m_label && (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange)) {
            // The text is copied before `clear()` empties it, then set again so Qt builds a new
            // layout that uses the current palette's link colour.
            const QString text = m_label->text();
            m_label->clear();  // the same text again would be taken as no change
            m_label->setText(text);
        }
        // Returning false lets the label handle the palette change as well.
        return false;
    }

private:
    QLabel* m_label;
};

// Builds a rich-text anchor. The visible text is HTML-escaped so that characters like `<` or `&`
// show as typed, while the address is placed in the href unchanged. The plain text becomes the
// accessible name because the label's own text is markup.
QLabel* link(const QString& text, const QString& address, QWidget* parent) {
    auto* label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(address, text.toHtmlEscaped()), parent);
    label->setTextFormat(Qt::RichText);
    // Keyboard access as well as mouse, so the link can be reached with Tab and opened from the
    // keyboard.
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setToolTip(address);
    label->setAccessibleName(text);
    new LinkColourFollower(label);
    label->setFont(PreferencesStyle::font(PreferencesStyle::FontRole::Caption));
    // A click goes through `WebLinks::open` with the label as context; the connection belongs to
    // the label and ends with it.
    QObject::connect(label, &QLabel::linkActivated, label, [label](const QString& href) { WebLinks::open(QUrl(href), label); });
    return label;
}

// Keeps a one-line label cut to its current width: the full text is its tooltip, and it is
// cut again whenever the label is resized, so a wider window shows more of it.
class ElideToWidth : public QObject {
public:
    // Same ownership as the link follower: owned by the label and filtering only its events.
    explicit ElideToWidth(QLabel* label) : QObject(label), m_label(label) { label->installEventFilter(this); }
    // The full text is read from the tooltip, not the label's text, since the text is overwritten
    // with the shortened version on each call. For example, a tooltip of "English, French, German"
    // in a label too narrow for all of it becomes its start followed by an ellipsis.
    void apply() {
        m_label->setText(m_label->fontMetrics().elidedText(m_label->toolTip(), Qt::ElideRight, m_label->width()));
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // A resize changes the room available and a font change changes the glyph widths; either
        // one needs a new cut.
        if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange) apply();
        return false;
    }

private:
    QLabel* m_label;
};

}  // namespace

namespace ProvidersSections {

// A section title over the engine picker; the chosen engine is held and changed by
// `TranscriptionEngineSelectionView`.
QWidget* engineSection(PreferencesView&) {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("engineSection"));
    QVBoxLayout* layout = column(section, 6);
    layout->addWidget(PreferencesStyle::sectionTitle(QStringLiteral("Transcription Engine"), section));
    auto* picker = new TranscriptionEngineSelectionView(section);
    picker->setObjectName(QStringLiteral("enginePicker"));
    layout->addWidget(picker);
    return section;
}

QWidget* keySection(APICredentialProvider provider) {
    auto* section = new QWidget;
    // Each provider gets its own section name, the provider's raw value followed by "KeySection".
    section->setObjectName(QStringLiteral("%1KeySection").arg(APICredentialProviders::rawValue(provider)));
    QVBoxLayout* layout = column(section, 6);
    const QString name = APICredentialProviders::displayName(provider);
    layout->addWidget(PreferencesStyle::sectionTitle(name + QStringLiteral(" API Key"), section));
    auto* editor = new LockedCredentialEditor(provider, section);
    editor->setObjectName(QStringLiteral("keyEditor"));
    layout->addWidget(editor);
    // The parts below the key editor depend on the provider. A provider with no case here gets
    // only the title and the editor.
    switch (provider) {
    case APICredentialProvider::gemini:
        layout->addWidget(link(QStringLiteral("Get an API Key from Google AI Studio"),
                               QStringLiteral("https://aistudio.google.com/app/apikey"), section));
        break;
    case APICredentialProvider::openAI:
        layout->addWidget(link(QStringLiteral("Get an API Key from OpenAI"),
                               QStringLiteral("https://platform.openai.com/api-keys"), section));
        break;
    // The braces give this case its own scope, because it declares locals (`divider`,
    // `diarization`).
    case APICredentialProvider::meta: {
        layout->addWidget(symbolLine(QStringLiteral("exclamationmark.triangle"),
                                     QStringLiteral("Experimental: Meta Muse is not currently documented as a generally "
                                                    "available public transcription API."),
                                     NamedColor::Orange, section));
        layout->addWidget(symbolLine(QStringLiteral("creditcard"),
                                     QStringLiteral("Meta must also verify billing for the account or project that "
                                                    "issued the key. A key can be accepted even when transcription is "
                                                    "blocked by billing."),
                                     NamedColor::Secondary, section));
        layout->addWidget(PreferencesStyle::caption(
            QStringLiteral("Meta controls account access separately from The Vellicor and may require both API billing "
                           "and a Meta subscription for the plan attached to your key."),
            section));
        layout->addWidget(link(QStringLiteral("Get an API Key from Meta Model API"),
                               QStringLiteral("https://developers.meta.com/"), section));
        auto* divider = PreferencesStyle::divider(section);
        // Two pixels on each side keep the divider apart from the key help above and the
        // diarization toggle below.
        layout->addSpacing(2);
        layout->addWidget(divider);
        layout->addSpacing(2);
        // Stored under "MetaDiarizationEnabled" and off until the user turns it on.
        auto* diarization = new BoundToggle(QStringLiteral("Enable Speaker Diarization"),
                                            QStringLiteral("MetaDiarizationEnabled"), false, section);
        diarization->setObjectName(QStringLiteral("metaDiarization"));
        layout->addWidget(diarization);
        layout->addWidget(PreferencesStyle::caption(
            QStringLiteral("Detects and labels multiple speakers (e.g. [Speaker A]: ..., [Speaker B]: ...) in "
                           "conversations and meetings."),
            section));
        break;
    }
    }
    return section;
}

QWidget* localWhisperGroup() {
    auto* group = new QWidget;
    group->setObjectName(QStringLiteral("localWhisperGroup"));
    QVBoxLayout* layout = column(group, 18);  // the page's own spacing between the three parts
    // The model view is handed the shared local client, so it shows that client's models and
    // state.
    layout->addWidget(new LocalWhisperModelSettingsView(LocalWhisperClient::shared(), group));
    // Built without a parent; adding it to the layout makes the group its parent.
    layout->addWidget(whisperOutputSection());
    layout->addWidget(new LocalWhisperAdvancedSettingsView(group));
    return group;
}

QWidget* whisperOutputSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("whisperOutputSection"));
    QVBoxLayout* layout = column(section, 8);
    layout->addWidget(PreferencesStyle::sectionTitle(QStringLiteral("Whisper Output"), section));
    // A single key serves both the picker and the watcher below, so the note follows the picker: 0
    // keeps the spoken language and 1 translates to English.
    const QString key = QStringLiteral("WhisperOutputMode");
    auto* picker = new BoundChoiceGroup(
        key, {{0, QStringLiteral("Keep Spoken Language")}, {1, QStringLiteral("Translate Speech to English")}},
        BoundChoiceGroup::Style::segmented, QStringLiteral("Whisper Output"), section);
    picker->setObjectName(QStringLiteral("whisperOutputPicker"));
    layout->addWidget(picker);
    ToneLabel* note = nullptr;
    SymbolView* noteIcon = nullptr;
    // `symbolLine` hands back its text label and icon through the two out-pointers, and they are
    // used straight away, so it must fill both.
    layout->addWidget(symbolLine(QStringLiteral("waveform"), QString(), NamedColor::Secondary, section, &note, &noteIcon));
    note->setObjectName(QStringLiteral("whisperOutputNote"));
    // Only a stored value of exactly 1 counts as translating; 0 or any other value shows the
    // waveform symbol and the keep-language text.
    DefaultsBinding::watch(section, {key}, [note, noteIcon, key] {
        const bool translate = Defaults::standard().integer(key) == 1;
        const QString symbol = translate ? QStringLiteral("character.book.closed.fill") : QStringLiteral("waveform");
        noteIcon->setSymbol(symbol, NamedColor::Secondary);
        // The chosen symbol is also stored as a property on the note label, so the label's
        // property matches the icon that is drawn.
        note->setProperty(SymbolIcon::kSymbolProperty, symbol);
        note->setText(translate ? onThisSystem(u"Whisper detects the spoken language—including Urdu—and produces English locally. Audio and text stay on this Mac.")
                                : QStringLiteral("Whisper detects the language and writes what was spoken in that "
                                                 "language."));
    });
    auto* sounds = new BoundToggle(QStringLiteral("Include descriptions of sounds"),
                                   QStringLiteral("WhisperIncludeSoundDescriptions"), false, section);
    sounds->setObjectName(QStringLiteral("whisperIncludeSoundDescriptions"));
    layout->addWidget(sounds);
    layout->addWidget(smallCaption(QStringLiteral("When off, The Vellicor removes common standalone labels such as "
                                                  "[bell], [music], and [applause] from Local Whisper results."),
                                   section));
    // Unlike the other toggles in this section, this one starts out on.
    auto* protection = new BoundToggle(QStringLiteral("Reduce text invented during silence"),
                                       QStringLiteral("WhisperHallucinationProtection"), true, section);
    protection->setObjectName(QStringLiteral("whisperHallucinationProtection"));
    layout->addWidget(protection);
    layout->addWidget(smallCaption(QStringLiteral("Recommended. Rejects brief noise-only recordings, trims outer "
                                                  "silence, and checks Whisper confidence. Words after a natural "
                                                  "thinking pause are preserved."),
                                   section));
    return section;
}

// The section's contents depend on three `PreferencesView` values (engine, selected languages,
// export setting) and are redrawn whenever any of them changes.
QWidget* translationSection(PreferencesView& view) {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("translationSection"));
    QVBoxLayout* layout = column(section, 6);
    layout->addWidget(PreferencesStyle::sectionTitle(QStringLiteral("Optional Translation (Powered by Gemini)"), section));
    layout->addWidget(PreferencesStyle::caption(QStringLiteral("After the selected engine creates the transcript, "
                                                               "translate that finished text into these target "
                                                               "languages:"),
                                                section));
    QWidget* geminiNote =
        symbolLine(QStringLiteral("info.circle"),
                   QStringLiteral("Requires a saved Gemini API key. Your selected transcription engine does not "
                                  "perform this target-language step."),
                   NamedColor::Secondary, section);
    geminiNote->setObjectName(QStringLiteral("geminiKeyNote"));
    layout->addWidget(geminiNote);

    // The languages button keeps its fixed size on the left, and the list label stretches to fill
    // the rest of the row.
    auto* row = new QHBoxLayout;
    auto* languages = new QPushButton(section);
    languages->setObjectName(QStringLiteral("languagesButton"));
    SymbolIcon::apply(languages, QStringLiteral("globe"), NamedColor::Blue);
    languages->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* list = PreferencesStyle::caption(QString(), section);
    list->setObjectName(QStringLiteral("languagesList"));
    list->setTextFormat(Qt::PlainText);
    list->setWordWrap(false);
    list->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);  // cut off rather than widen the page
    row->addWidget(languages, 0, Qt::AlignLeft);
    row->addWidget(list, 1);
    layout->addLayout(row);
    // Attached to the list label and deleted with it; `redraw` calls it after each change to the
    // tooltip.
    auto* elide = new ElideToWidth(list);

    auto* exportNote = PreferencesStyle::caption(QString(), section);
    exportNote->setObjectName(QStringLiteral("exportNote"));
    QFont italic = exportNote->font();
    italic.setItalic(true);
    exportNote->setFont(italic);
    layout->addSpacing(2);
    layout->addWidget(exportNote);
    auto* open = new QPushButton(QStringLiteral("Open Transcriptions Folder"), section);
    open->setObjectName(QStringLiteral("openTranscriptionsFolder"));
    open->setAccessibleName(open->text());
    SymbolIcon::apply(open, QStringLiteral("folder"), NamedColor::Blue);
    layout->addSpacing(2);
    layout->addWidget(open, 0, Qt::AlignLeft);

    // `view` is captured by reference, so the view must outlive this section. The three
    // connections below use the section as context and stop when it is destroyed. Example: with
    // languages {"French", "German"} the button reads "2 Languages Active" and the list's tooltip
    // holds "French, German"; with none the button reads "No Languages Selected" and the list is
    // hidden.
    auto redraw = [&view, geminiNote, languages, list, elide, exportNote] {
        // The Gemini key note is shown for every engine value except 0.
        geminiNote->setVisible(view.transcriptionEngine() != 0);
        const QStringList names = view.selectedLanguages();
        const QString title = names.isEmpty() ? QStringLiteral("No Languages Selected")
                                              : QString::number(names.size()) + QStringLiteral(" Languages Active");
        languages->setText(title);
        languages->setAccessibleName(title);
        list->setVisible(!names.isEmpty());
        // The tooltip must be set before `apply()`, because that is where `ElideToWidth` reads the
        // full text from.
        list->setToolTip(names.join(QStringLiteral(", ")));
        elide->apply();
        exportNote->setText(view.exportTranscriptionFiles()
                                ? QStringLiteral("Text-file export is on. Original and translated text files are saved "
                                                 "in Documents/Murmelo/Transcriptions.")
                                : QStringLiteral("Text-file export is off. Translations remain in History without "
                                                 "creating additional plaintext files in Documents. Enable export in "
                                                 "Cost & History when you want those files."));
    };
    // One call at build time, so the section matches the view before any change signal arrives.
    redraw();
    QObject::connect(&view, &PreferencesView::transcriptionEngineChanged, section, redraw);
    QObject::connect(&view, &PreferencesView::selectedLanguagesChanged, section, redraw);
    QObject::connect(&view, &PreferencesView::exportTranscriptionFilesChanged, section, redraw);
    // The language sheet belongs to the view; the section only forwards the click.
    QObject::connect(languages, &QPushButton::clicked, section, [&view] { view.presentLanguageSheet(); });
    QObject::connect(open, &QPushButton::clicked, section, [open] { FolderLinks::openTranscriptionsFolder(open); });
    return section;
}

// A radio choice stored under "TranscriptionMode", an explanation whose wording follows that
// choice, and the dictation cleanup switches.
QWidget* formattingStyleSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("formattingStyleSection"));
    QVBoxLayout* layout = column(section, 6);
    layout->addWidget(PreferencesStyle::sectionTitle(QStringLiteral("Formatting Style"), section));
    const QString key = QStringLiteral("TranscriptionMode");
    auto* picker = new BoundChoiceGroup(
        key, {{0, QStringLiteral("Smart Mode (Recommended)")}, {1, QStringLiteral("Verbatim Mode")}},
        BoundChoiceGroup::Style::radio, QStringLiteral("Formatting Style"), section);
    picker->setObjectName(QStringLiteral("formattingPicker"));
    layout->addWidget(picker);
    auto* explanation = PreferencesStyle::caption(QString(), section);
    explanation->setObjectName(QStringLiteral("formattingExplanation"));
    layout->addWidget(explanation);
    QWidget* cleanup = new DictationCleanupPreferencesView(section);
    cleanup->setObjectName(QStringLiteral("cleanupSwitches"));
    layout->addSpacing(4);
    layout->addWidget(cleanup);
    DefaultsBinding::watch(section, {key}, [explanation, cleanup, key] {
        // Only 0 counts as Smart mode; any other stored value gets the verbatim explanation and
        // hides the cleanup switches.
        const bool smart = Defaults::standard().integer(key) == 0;
        explanation->setText(smart ? QStringLiteral("Smart mode automatically removes filler words (ums, ahs), cleans "
                                                    "up stutters, and formats paragraphs and punctuation.")
                                   : QStringLiteral("Verbatim mode transcribes every word exactly as spoken, including "
                                                    "fillers and pauses."));
        // The cleanup switches apply only to Smart mode, so in Verbatim mode they are hidden
        // rather than disabled.
        cleanup->setVisible(smart);
    });
    return section;
}

// A static section with four radio choices, 0 to 3, stored under "PhoneticTranscriptionMode". No
// watcher is needed because its caption does not change with the choice.
QWidget* phoneticSection() {
    auto* section = new QWidget;
    section->setObjectName(QStringLiteral("phoneticSection"));
    QVBoxLayout* layout = column(section, 6);
    layout->addWidget(PreferencesStyle::sectionTitle(QStringLiteral("Phonetic & Phonemic (IPA)"), section));
    auto* picker = new BoundChoiceGroup(QStringLiteral("PhoneticTranscriptionMode"),
                                        {{0, QStringLiteral("None (Standard text only)")},
                                         {1, QStringLiteral("Phonemic transcription (/.../)")},
                                         {2, QStringLiteral("Phonetic transcription ([...])")},
                                         {3, QStringLiteral("Both Phonemic & Phonetic")}},
                                        BoundChoiceGroup::Style::radio, QStringLiteral("Phonetic & Phonemic (IPA)"),
                                        section);
    picker->setObjectName(QStringLiteral("phoneticPicker"));
    layout->addWidget(picker);
    layout->addWidget(PreferencesStyle::caption(QStringLiteral("Adds International Phonetic Alphabet (IPA) "
                                                               "representations underneath your transcription."),
                                                section));
    return section;
}

}  // namespace ProvidersSections
