// A portal backend's .portal file, whatever its bytes: read as the frontend reads it, it gives a
// valid bus name and bounded lists, or nothing; the names watched for it are valid bus names, at
// most the file's own and one per desktop name. A violation aborts.
#include "platform/linux/PortalBackendFiles.h"

#include <QRegularExpression>
#include <cstddef>
#include <cstdint>

namespace {
void require(bool condition) {
    if (!condition) __builtin_trap();
}

bool isBusName(const QString& name) {
    static const QRegularExpression kName(QStringLiteral(R"(^[A-Za-z_-][A-Za-z0-9_-]*(\.[A-Za-z_-][A-Za-z0-9_-]*)+$)"));
    return name.size() <= 255 && kName.match(name).hasMatch();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<PortalBackendFiles::Backend> backend = PortalBackendFiles::read(bytes);
    if (!backend) return 0;
    require(size <= size_t(PortalBackendFiles::kLargestFile));
    require(isBusName(backend->busName));
    require(backend->interfaces.size() <= PortalBackendFiles::kMostNames);
    require(backend->useIn.size() <= PortalBackendFiles::kMostNames);
    for (const QString& desktops : {QStringLiteral("ubuntu:GNOME"), QStringLiteral("KDE"), QStringLiteral("x::Y-z")}) {
        for (const QString& interface : backend->interfaces) {
            const QStringList names = PortalBackendFiles::busNames(interface, desktops, {*backend});
            require(names.size() <= 1 + desktops.count(u':') + 1);
            require(names.value(0) == backend->busName);
            for (const QString& name : names) require(isBusName(name));
        }
    }
    return 0;
}
