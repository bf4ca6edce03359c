// What the shortcut service's answers of the wrong form make of the hotkey: each ends in a
// clear state (bound only to keys that can be shown, or not bound with a reason), never in a
// binding read from garbage.
#include "platform/linux/PortalReplies.h"

#include <QDBusObjectPath>
#include <QDBusVariant>
#include <gtest/gtest.h>

namespace {
using Kind = PortalReplies::ShortcutState::Kind;
// This is the id the bind asked for. shortcutAfterBind looks for it among the returned shortcuts.
const QString kId = QStringLiteral("press-49-6144");

// One (sa{sv}) entry of the answer's shortcut list, as a two-element list of id and properties.
QVariantList shortcut(const QVariant& id, const QVariant& properties) { return {id, properties}; }
QVariantMap withTrigger(const QVariant& trigger) { return {{QStringLiteral("trigger_description"), trigger}}; }
QVariantMap resultsWith(const QVariant& shortcuts) { return {{QStringLiteral("shortcuts"), shortcuts}}; }

// Wraps a good one-shortcut list in `depth` layers of QDBusVariant. At depth 40 the answer is
// expected to fail rather than be unwrapped all the way.
QVariant nested(int depth) {
    QVariant value = QVariantList{shortcut(kId, withTrigger(QStringLiteral("Ctrl+Alt+Space")))};
    for (int i = 0; i < depth; ++i) value = QVariant::fromValue(QDBusVariant(value));
    return value;
}

// The first entry carries kId and the rest carry other-1, other-2 and so on, all triggered by F1.
// At kMostShortcuts + 1 entries our shortcut is still bound but no trigger is shown. At
// kMostValues entries the whole answer fails.
QVariantList manyShortcuts(int count) {
    QVariantList list;
    for (int i = 0; i < count; ++i) list.append(QVariant(shortcut(i == 0 ? kId : QStringLiteral("other-%1").arg(i), withTrigger(QStringLiteral("F1")))));
    return list;
}

// `trigger` is the text expected to be shown. It is empty wherever the trigger is missing, not
// text, too long, holds control characters or comes from an over-long list.
struct Case {
    const char* name;
    QVariantList arguments;  // the Response signal's (u, a{sv})
    Kind kind;
    QString trigger;
};

// Only an unsigned response code with exactly one a{sv} following counts. Code 0 binds, 1 is
// refused, and 2 or any other code fails.
TEST(PortalReplies, ABindAnswerOfTheWrongFormEndsInAClearState) {
    const QVariantList good{shortcut(kId, withTrigger(QStringLiteral("Ctrl+Alt+Space")))};
    // This is one character past kLongestText, so the trigger is dropped while the shortcut stays
    // bound.
    const QString longText(PortalReplies::kLongestText + 1, u'A');
    const Case cases[] = {
        {"a good answer", {0u, resultsWith(good)}, Kind::bound, QStringLiteral("Ctrl+Alt+Space")},
        {"code as text", {QStringLiteral("0"), resultsWith(good)}, Kind::failed, {}},
        {"code as a signed number", {qint32(0), resultsWith(good)}, Kind::failed, {}},
        {"code as a variant", {QVariant::fromValue(QDBusVariant(0u)), resultsWith(good)}, Kind::failed, {}},
        {"no results", {0u}, Kind::failed, {}},
        {"results as a list", {0u, QVariantList{good}}, Kind::failed, {}},
        {"a third argument", {0u, resultsWith(good), 0u}, Kind::failed, {}},
        {"an unknown code", {7u, resultsWith(good)}, Kind::failed, {}},
        {"the largest code", {0xffffffffu, resultsWith(good)}, Kind::failed, {}},
        {"cancelled with shortcuts", {1u, resultsWith(good)}, Kind::refused, {}},
        {"ended with shortcuts", {2u, resultsWith(good)}, Kind::failed, {}},
        {"shortcuts as text", {0u, resultsWith(QStringLiteral("press-49-6144"))}, Kind::bound, {}},
        {"shortcuts as a map", {0u, resultsWith(withTrigger(QStringLiteral("x")))}, Kind::bound, {}},
        {"an id that is not text", {0u, resultsWith(QVariantList{shortcut(49, withTrigger(QStringLiteral("F1")))})},
         Kind::unlisted, {}},
        {"properties that are not a map",
         {0u, resultsWith(QVariantList{shortcut(kId, QStringLiteral("Ctrl+Alt+Space"))})}, Kind::unlisted, {}},
        {"an entry of three fields",
         {0u, resultsWith(QVariantList{QVariantList{kId, withTrigger(QStringLiteral("F1")), 1u}})}, Kind::unlisted, {}},
        {"a trigger that is a number", {0u, resultsWith(QVariantList{shortcut(kId, withTrigger(42))})}, Kind::bound, {}},
        {"a trigger that is a list",
         {0u, resultsWith(QVariantList{shortcut(kId, withTrigger(QVariantList{QStringLiteral("F1")}))})}, Kind::bound, {}},
        {"a trigger with control characters",
         {0u, resultsWith(QVariantList{shortcut(kId, withTrigger(QStringLiteral("Ctrl+\x1b[2J")))})}, Kind::bound, {}},
        {"a trigger too long to show", {0u, resultsWith(QVariantList{shortcut(kId, withTrigger(longText))})},
         Kind::bound, {}},
        {"shortcuts nested past the limit", {0u, resultsWith(nested(40))}, Kind::failed, {}},
        {"more shortcuts than allowed",
         {0u, resultsWith(manyShortcuts(PortalReplies::kMostShortcuts + 1))}, Kind::bound, {}},
        {"more values than allowed", {0u, resultsWith(manyShortcuts(PortalReplies::kMostValues))}, Kind::failed, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsing the raw signal arguments comes first, then the Answer is read for our shortcut
        // id. This is the same two-step path the tests above expect for every case.
        const PortalReplies::Answer answer = PortalReplies::answer(c.arguments);
        const PortalReplies::ShortcutState state = PortalReplies::shortcutAfterBind(answer, kId);
        // Comparing as int lets gtest print the two kinds readably when they differ.
        EXPECT_EQ(int(state.kind), int(c.kind));
        EXPECT_EQ(state.trigger, c.trigger);
        // Every state that leaves the hotkey unbound must carry a reason to show.
        if (state.kind == Kind::failed || state.kind == Kind::unlisted) {
            EXPECT_FALSE(state.problem.isEmpty());
        }
        // A broken answer keeps no partial results, only its problem text.
        if (answer.outcome == PortalReplies::Outcome::broken) {
            EXPECT_TRUE(answer.results.isEmpty());
            EXPECT_FALSE(answer.problem.isEmpty());
        }
    }
}

}  // namespace
