// The keys read from KDE Plasma's shortcut service (a(ai), key sequences of up to four Qt key
// codes): named as Plasma names them, a sequence of no keys left out, and answers of another
// form or size refused whole.
#include "platform/linux/PlasmaShortcutKeys.h"

#include <QDBusVariant>
#include <gtest/gtest.h>

namespace {
// One (ai) structure: its list of key codes.
QVariant sequence(const QVariantList& keys) { return QVariantList{QVariant(keys)}; }

TEST(PlasmaShortcutKeys, KeySequencesAreNamedAndAnythingElseIsRefused) {
    constexpr int ctrlAltSpace = 0x0C000020;  // as kglobalaccel answered for Ctrl+Alt+Space
    constexpr int metaD = 0x10000044;
    QVariantList tooMany;
    for (int i = 0; i < 9; ++i) tooMany << sequence({metaD, 0, 0, 0});
    struct Case {
        const char* name;
        QVariant value;
        std::optional<QStringList> names;
    };
    const Case cases[] = {
        {"a key", QVariantList{sequence({ctrlAltSpace, 0, 0, 0})}, QStringList{QStringLiteral("Ctrl+Alt+Space")}},
        {"no key (cleared or held by another)", QVariantList{sequence({0, 0, 0, 0})}, QStringList{}},
        {"two alternatives, one empty",
         QVariantList{sequence({metaD, 0, 0, 0}), sequence({0, 0, 0, 0}), sequence({ctrlAltSpace, 0, 0, 0})},
         QStringList{QStringLiteral("Meta+D"), QStringLiteral("Ctrl+Alt+Space")}},
        {"a chord of two keys", QVariantList{sequence({metaD, ctrlAltSpace, 0, 0})},
         QStringList{QStringLiteral("Meta+D, Ctrl+Alt+Space")}},
        {"inside a variant", QVariant::fromValue(QDBusVariant(QVariantList{sequence({metaD})})),
         QStringList{QStringLiteral("Meta+D")}},
        {"more than four keys in a sequence", QVariantList{sequence({metaD, metaD, metaD, metaD, metaD})}, std::nullopt},
        {"too many sequences", tooMany, std::nullopt},
        {"a key that is not a number", QVariantList{sequence({QStringLiteral("Ctrl")})}, std::nullopt},
        {"a sequence that is not a structure", QVariantList{QVariant(metaD)}, std::nullopt},
        {"not a list", QStringLiteral("Ctrl+Alt+Space"), std::nullopt},
        {"a code no key is named for", QVariantList{sequence({int(Qt::Key_unknown), 0, 0, 0})}, std::nullopt},
        {"a key named with a control character", QVariantList{sequence({0x07, 0, 0, 0})}, std::nullopt},
    };
    for (const Case& shape : cases) {
        SCOPED_TRACE(shape.name);
        EXPECT_EQ(PlasmaShortcutKeys::keyNames(shape.value), shape.names);
    }
}
// Who holds a key, read from getGlobalShortcutsByKey's a(ssssssaiai): the first shortcut other
// than our own, with the friendly names that can be shown; no shortcut is no holder; answers
// of another form or size say nothing.
TEST(PlasmaShortcutKeys, TheHolderOfAKeyIsNamedAsPlasmaNamesIt) {
    using Kind = PlasmaShortcutKeys::Holder::Kind;
    constexpr int ctrlAltSpace = 0x0C000020;
    const auto info = [](const QString& id, const QString& name, const QString& component, const QString& componentName) {
        return QVariant(QVariantList{id, name, component, componentName, QString(), QString(),
                                     QVariant(QVariantList{ctrlAltSpace}), QVariant(QVariantList{})});
    };
    const QVariant ours = info(QStringLiteral("press-49-6144"), QString(), QStringLiteral("vellicor"), QStringLiteral("vellicor"));
    const QVariant other = info(QStringLiteral("grab"), QStringLiteral("Grab it"), QStringLiteral("other"), QStringLiteral("Other Program"));
    QVariantList tooMany;
    for (int i = 0; i < 9; ++i) tooMany << other;
    struct Case {
        const char* name;
        QVariant value;
        Kind kind;
        const char* shortcut;
        const char* component;
    };
    const Case cases[] = {
        {"another component's shortcut", QVariantList{other}, Kind::held, "Grab it", "Other Program"},
        {"our own shortcut first", QVariantList{ours, other}, Kind::held, "Grab it", "Other Program"},
        {"only our own", QVariantList{ours}, Kind::none, "", ""},
        {"nobody", QVariantList{}, Kind::none, "", ""},
        {"no friendly names: the component's own name",
         QVariantList{info(QStringLiteral("grab"), QString(), QStringLiteral("other"), QString())}, Kind::held, "", "other"},
        {"a name with a control character is left out",
         QVariantList{info(QStringLiteral("grab"), QStringLiteral("Grab\x07"), QStringLiteral("other"), QStringLiteral("Other"))},
         Kind::held, "", "Other"},
        {"too many shortcuts", tooMany, Kind::unknown, "", ""},
        {"a field missing", QVariantList{QVariant(QVariantList{QStringLiteral("grab")})}, Kind::unknown, "", ""},
        {"a name that is not text",
         QVariantList{QVariant(QVariantList{1, 2, 3, 4, 5, 6, QVariant(QVariantList{}), QVariant(QVariantList{})})},
         Kind::unknown, "", ""},
        {"not a list", QStringLiteral("Other Program"), Kind::unknown, "", ""},
    };
    for (const Case& shape : cases) {
        SCOPED_TRACE(shape.name);
        const PlasmaShortcutKeys::Holder holder =
            PlasmaShortcutKeys::holderIn(shape.value, QStringLiteral("vellicor"), QStringLiteral("press-49-6144"));
        EXPECT_EQ(holder.kind, shape.kind);
        EXPECT_EQ(holder.shortcut, QString::fromUtf8(shape.shortcut));
        EXPECT_EQ(holder.component, QString::fromUtf8(shape.component));
    }
    // The key asked for, from the portal's trigger, as the service takes it.
    EXPECT_EQ(PlasmaShortcutKeys::keyCode(QStringLiteral("CTRL+ALT+space")), ctrlAltSpace);
    EXPECT_EQ(PlasmaShortcutKeys::keyCode(QStringLiteral("Menu")), int(Qt::Key_Menu));
    EXPECT_EQ(PlasmaShortcutKeys::keyCode(QString()), 0);
}
}  // namespace
