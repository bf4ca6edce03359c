// The key editor's widget: what it shows in each state, its buttons, the removal dialog,
// and locking when it hides. Real keyring, scripted owner authentication.
#include "EditorTestSupport.h"

#include "ui/controls/SymbolIcon.h"
#include "ui/credentials/LockedCredentialEditor.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

using Provider = APICredentialProvider;

// The same keyring and scripted authenticator setup as the model tests, through EditorTest.
class LockedCredentialEditorTest : public EditorTest {
protected:
    // Every text a user or assistive tool can read off the editor.
    static QStringList visibleTexts(QWidget* root) {
        // Collects tooltips, accessible names and descriptions of every descendant, plus label and
        // button captions. findChildren leaves out the root itself, and the empty strings it
        // yields do not affect the contains checks.
        QStringList texts;
        for (QWidget* widget : root->findChildren<QWidget*>()) {
            texts << widget->toolTip() << widget->accessibleName() << widget->accessibleDescription();
            if (auto* label = qobject_cast<QLabel*>(widget)) texts << label->text();
            if (auto* button = qobject_cast<QAbstractButton*>(widget)) texts << button->text();
        }
        return texts;
    }
};

TEST_F(LockedCredentialEditorTest, WithoutAKeyItOffersUnlockToAddAndShowsTheLockedCaption) {
    LockedCredentialEditor editor(Provider::meta);
    editor.show();
    // show starts the mask load, and waiting for background work lets its empty answer reach the
    // widgets.
    ASSERT_TRUE(TestEnvironment::waitForBackgroundWork());  // the keyring's answer: no key
    EXPECT_EQ(editor.headerLabel()->text(), QStringLiteral("Not configured"));
    EXPECT_EQ(editor.headerLabel()->property(SymbolIcon::kSymbolProperty).toString(), QStringLiteral("key"));
    EXPECT_FALSE(editor.maskLabel()->isVisible());
    EXPECT_EQ(editor.lockButton()->text(), QStringLiteral("Unlock to Add"));
    EXPECT_TRUE(editor.lockedCaption()->isVisible());
    EXPECT_FALSE(editor.keyField()->isVisible());
    EXPECT_FALSE(editor.statusLabel()->isVisible());

    // The empty scripted queue accepts, so the field appears empty, masked, and with save and test
    // disabled.
    editor.lockButton()->click();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return editor.keyField()->isVisible(); }));
    EXPECT_EQ(editor.lockButton()->text(), QStringLiteral("Lock"));
    EXPECT_EQ(editor.keyField()->placeholderText(), QStringLiteral("Meta API key"));
    EXPECT_EQ(editor.keyField()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(editor.keyField()->text().isEmpty());
    EXPECT_FALSE(editor.removeButton()->isVisible());
    EXPECT_FALSE(editor.saveButton()->isEnabled());
    EXPECT_FALSE(editor.testButton()->isEnabled());
    EXPECT_FALSE(editor.lockedCaption()->isVisible());
}

TEST_F(LockedCredentialEditorTest, SavingShowsConnectedAndTheKeyNeverReachesATooltipOrAccessibleText) {
    LockedCredentialEditor editor(Provider::gemini);
    editor.show();
    editor.lockButton()->click();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return editor.keyField()->isVisible(); }));
    EXPECT_EQ(editor.keyField()->placeholderText(), QStringLiteral("AIza…"));
    // Spaces alone keep Save disabled. The field is cleared before the key is typed so the draft
    // does not start with them.
    QTest::keyClicks(editor.keyField(), QStringLiteral("   "));
    EXPECT_FALSE(editor.saveButton()->isEnabled());
    editor.keyField()->clear();
    QTest::keyClicks(editor.keyField(), QStringLiteral("AIzaSyB-visible-secret-77"));
    // Each keystroke in the field reaches the model's draft.
    EXPECT_EQ(editor.model().draft(), QStringLiteral("AIzaSyB-visible-secret-77"));
    ASSERT_TRUE(editor.saveButton()->isEnabled());
    editor.saveButton()->click();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return editor.statusLabel()->isVisible(); }));
    EXPECT_EQ(editor.statusLabel()->text(), QStringLiteral("Saved securely in the keyring."));
    EXPECT_EQ(editor.headerLabel()->text(), QStringLiteral("Connected"));
    EXPECT_EQ(editor.headerLabel()->property(SymbolIcon::kSymbolProperty).toString(),
              QStringLiteral("checkmark.shield.fill"));
    // The mask keeps 'AIza' and the key's last four characters 't-77' around six dots.
    EXPECT_EQ(editor.maskLabel()->text(), QStringLiteral("AIza••••••t-77"));
    EXPECT_TRUE(editor.removeButton()->isVisible());

    // Revealing shows it in the field, nowhere else.
    editor.revealButton()->click();
    EXPECT_EQ(editor.keyField()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(editor.revealButton()->toolTip(), QStringLiteral("Hide Key"));
    EXPECT_EQ(editor.revealButton()->property(SymbolIcon::kSymbolProperty).toString(), QStringLiteral("eye.slash"));
    // Every readable text must lack the middle of the key even while it is revealed, and each
    // failing text is printed.
    for (const QString& text : visibleTexts(&editor)) EXPECT_FALSE(text.contains(QStringLiteral("visible-secret"))) << qPrintable(text);
    // The field's accessible description is checked separately, through the accessibility
    // interface, against the broader word 'secret'.
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(editor.keyField())->text(QAccessible::Description).contains(QStringLiteral("secret")));
}

TEST_F(LockedCredentialEditorTest, HidingLocksAndClearsTheFieldButKeepsTheStatus) {
    ASSERT_FALSE(store->save(QStringLiteral("sk-hidden-when-hidden-1"), Provider::openAI));
    LockedCredentialEditor editor(Provider::openAI);
    editor.show();
    // 'Unlock' rather than 'Unlock to Add' shows that the mask load found the saved key.
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return editor.lockButton()->text() == QStringLiteral("Unlock"); }));
    editor.lockButton()->click();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return editor.keyField()->text() == QStringLiteral("sk-hidden-when-hidden-1"); }));
    // A 401 reply makes the test end with the rejection message that must survive the hide.
    server->enqueue(ScriptedReply::json(401, "{}"));
    editor.testButton()->click();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return editor.statusLabel()->isVisible(); }));
    EXPECT_EQ(editor.statusLabel()->text(), QStringLiteral("The provider did not accept this key."));
    // hide locks and empties the field synchronously: the checks run with no waiting.
    editor.hide();
    EXPECT_FALSE(editor.model().isUnlocked());
    EXPECT_TRUE(editor.keyField()->text().isEmpty());
    EXPECT_EQ(editor.model().statusMessage(), QStringLiteral("The provider did not accept this key."));
}

TEST_F(LockedCredentialEditorTest, RemovalAsksFirstAndCancelChangesNothing) {
    ASSERT_FALSE(store->save(QStringLiteral("meta-key-to-remove-123"), Provider::meta));
    LockedCredentialEditor editor(Provider::meta);
    editor.show();
    editor.lockButton()->click();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return editor.removeButton()->isVisible(); }));
    editor.removeButton()->click();
    // Non-null only while the confirmation dialog is open.
    QMessageBox* dialog = editor.removeConfirmation();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->text(), QStringLiteral("Remove Meta API key?"));
    EXPECT_EQ(dialog->informativeText(),
              QStringLiteral("The Vellicor will no longer be able to use this provider until another key is saved."));
    // Looks the dialog up again on each call, so the helper also finds buttons on the second
    // dialog opened later.
    auto button = [&](const QString& text) -> QAbstractButton* {
        for (QAbstractButton* candidate : editor.removeConfirmation()->buttons())
            if (candidate->text() == text) return candidate;
        return nullptr;
    };
    ASSERT_EQ(dialog->buttons().size(), 2);
    ASSERT_TRUE(button(QStringLiteral("Remove Key")) && button(QStringLiteral("Cancel")));
    EXPECT_EQ(dialog->buttonRole(button(QStringLiteral("Remove Key"))), QMessageBox::DestructiveRole);
    EXPECT_EQ(dialog->buttonRole(button(QStringLiteral("Cancel"))), QMessageBox::RejectRole);
    // Cancelling must close the confirmation and start no removal.
    button(QStringLiteral("Cancel"))->click();
    ASSERT_TRUE(TestEnvironment::waitForBackgroundWork());  // a removal, had one started, would be done
    EXPECT_FALSE(editor.model().showingRemoveConfirmation());
    EXPECT_TRUE(editor.model().isUnlocked());
    EXPECT_EQ(store->apiKey(Provider::meta), QStringLiteral("meta-key-to-remove-123"));

    editor.removeButton()->click();
    ASSERT_TRUE(editor.removeConfirmation());
    // Confirming removes the key and locks the editor. The header then returns to the no-key text
    // once the mask reload finds nothing.
    button(QStringLiteral("Remove Key"))->click();
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return editor.statusLabel()->text() == QStringLiteral("Key removed."); }));
    EXPECT_FALSE(editor.model().isUnlocked());
    ASSERT_TRUE(TestEnvironment::waitUntil([&] { return editor.headerLabel()->text() == QStringLiteral("Not configured"); }));
    EXPECT_TRUE(store->apiKey(Provider::meta).isEmpty());
}

}  // namespace
