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
}  // namespace
