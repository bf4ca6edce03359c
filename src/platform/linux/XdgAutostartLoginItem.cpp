/*
 * Registers the application to start at login by writing an XDG autostart desktop entry under the
 * config home. The entry is built from the one bundled in the resources, with its Exec line
 * replaced by the current executable. status reads the file back and counts it as enabled only
 * when it is not hidden and its Exec value parses into at least one argument. execArgument and
 * execArguments are the writing and reading sides of the Exec quoting, escaping and field-code
 * rules, and unescapeValue undoes the string-value escapes before parsing. mainApp returns the
 * test item when one is installed, or else a single process-wide instance.
 */
#include "platform/linux/XdgAutostartLoginItem.h"

#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <atomic>

namespace {

// Atomic, so a test can install or clear the item while another thread reads it through mainApp.
std::atomic<LoginItem*> g_testItem{nullptr};

bool needsQuoting(QChar c) {
    // A path holding any of these characters is wrapped whole in double quotes by execArgument.
    static const QString reserved = QStringLiteral(" \t\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

// Undoes the escapes of a desktop-entry string value.
QString unescapeValue(const QString& value) {
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A lone trailing backslash is kept as it is.
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        // Any other escaped character stands for itself, so an escaped backslash yields one
        // backslash.
        const QChar next = value[++i];
        if (next == QLatin1Char('s')) out += QLatin1Char(' ');
        else if (next == QLatin1Char('n')) out += QLatin1Char('\n');
        else if (next == QLatin1Char('t')) out += QLatin1Char('\t');
        else if (next == QLatin1Char('r')) out += QLatin1Char('\r');
        else out += next;
    }
    return out;
}

QString bundledEntry() {
    QFile file(QStringLiteral(":/desktop/vellicor.desktop"));
    // An empty result makes entryText fail, and with it registerItem.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

}  // namespace

LoginItem& LoginItem::mainApp() {
    if (LoginItem* installed = g_testItem.load()) return *installed;
    static auto* item = new XdgAutostartLoginItem();  // never destroyed
    return *item;
}

void LoginItem::setMainAppForTesting(LoginItem* item) { g_testItem = item; }

XdgAutostartLoginItem::XdgAutostartLoginItem(QString executable) : m_executable(std::move(executable)) {}

QString XdgAutostartLoginItem::entryPath() {
    // The file kFileName inside the autostart folder of the config home; this same path is read,
    // written and removed.
    return QDir(Paths::configHome()).filePath(QStringLiteral("autostart/") + QLatin1String(kFileName));
}

// An empty executable means the path of the running binary, looked up on each call.
QString XdgAutostartLoginItem::executable() const {
    return m_executable.isEmpty() ? QCoreApplication::applicationFilePath() : m_executable;
}

LoginItem::Status XdgAutostartLoginItem::status() const {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly)) return Status::notRegistered;
    // A desktop entry is small; anything larger is not ours.
    const QByteArray bytes = file.read(64 * 1024);
    const QString text = QString::fromUtf8(bytes);
    // Desktops hide an entry with Hidden=true or a disabled GNOME flag: not enabled then.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.compare(QStringLiteral("Hidden=true"), Qt::CaseInsensitive) == 0 ||
            trimmed.compare(QStringLiteral("X-GNOME-Autostart-enabled=false"), Qt::CaseInsensitive) == 0)
            return Status::notRegistered;
    }
    // An entry with no usable Exec value, or with an unclosed quote, counts as not registered.
    return execArguments(text).isEmpty() ? Status::notRegistered : Status::enabled;
}

std::optional<QString> XdgAutostartLoginItem::registerItem() {
    const QString program = executable();
    // Fails for an empty path or for one holding control characters, which have no Exec form.
    if (!execArgument(program)) return QStringLiteral("The program path cannot be written into a desktop entry.");
    const QString text = entryText(program);
    if (text.isEmpty()) return QStringLiteral("The application's desktop entry is missing from this build.");
    const QFileInfo target(entryPath());
    if (!QDir().mkpath(target.absolutePath()))
        return QStringLiteral("The folder %1 cannot be created.").arg(target.absolutePath());
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves the old entry in place.
    QSaveFile file(target.filePath());
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    file.write(text.toUtf8());
    if (!file.commit()) return file.errorString();
    return std::nullopt;
}

std::optional<QString> XdgAutostartLoginItem::unregisterItem() {
    QFile file(entryPath());
    // A missing entry already means not registered, so there is nothing to remove and no error.
    if (!file.exists()) return std::nullopt;
    if (!file.remove()) return file.errorString();
    return std::nullopt;
}

QString XdgAutostartLoginItem::entryText(const QString& executable) {
    const std::optional<QString> argument = execArgument(executable);
    const QString bundled = bundledEntry();
    if (!argument || bundled.isEmpty()) return {};
    // Only the main group starts the application at login: the launcher's menu actions (and
    // their Exec lines, which run other commands) stay out of the autostart entry.
    QStringList lines;
    bool inEntryGroup = false;
    for (const QString& line : bundled.split(QLatin1Char('\n'))) {
        // Group headers switch the flag, so lines before the first header are dropped too.
        if (line.startsWith(QLatin1Char('['))) inEntryGroup = line.trimmed() == QStringLiteral("[Desktop Entry]");
        // Blank lines are dropped here as well. Actions would name groups that are left out of the
        // entry.
        if (!inEntryGroup || line.isEmpty() || line.startsWith(QStringLiteral("TryExec=")) ||
            line.startsWith(QStringLiteral("Actions=")))
            continue;
        // Every Exec line of the group is replaced, so the entry starts this executable.
        lines.append(line.startsWith(QStringLiteral("Exec=")) ? QStringLiteral("Exec=") + *argument : line);
    }
    // Ends with a newline, so the last key is a complete line.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

std::optional<QString> XdgAutostartLoginItem::execArgument(const QString& program) {
    if (program.isEmpty()) return std::nullopt;
    bool quote = false;
    for (const QChar c : program) {
        // A control character makes the path unwritable.
        if (c.category() == QChar::Other_Control) return std::nullopt;
        quote = quote || needsQuoting(c);
    }
    QString argument;
    // For example, /opt/my app/bin holds a space, so it is written as "/opt/my app/bin" with the
    // quotes.
    if (quote) {
        argument += QLatin1Char('"');
        for (const QChar c : program) {
            // Inside double quotes, the quote, backtick, dollar and backslash each take a
            // backslash.
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                argument += QLatin1Char('\\');
            argument += c;
        }
        argument += QLatin1Char('"');
    } else {
        argument = program;
    }
    // A literal percent sign is doubled so it is not read as a field code. Traced: /a b/c$ becomes
    // "/a b/c\$" once quoted, and the backslash is then doubled in the file.
    argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
    // The value itself is a desktop-entry string: its backslashes are escaped once more.
    argument.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    return argument;
}

QStringList XdgAutostartLoginItem::execArguments(const QString& desktopEntryText) {
    QString exec;
    bool inEntryGroup = false;
    for (const QString& line : desktopEntryText.split(QLatin1Char('\n'))) {
        // If the group has several Exec lines, the last one wins.
        if (line.startsWith(QLatin1Char('['))) inEntryGroup = line.trimmed() == QStringLiteral("[Desktop Entry]");
        else if (inEntryGroup && line.startsWith(QStringLiteral("Exec="))) exec = unescapeValue(line.mid(5));
    }
    // For example, Exec="/a b/c" --flag %U yields the two arguments /a b/c and --flag.
    QStringList arguments;
    QString current;
    bool inQuotes = false;
    bool hasArgument = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        // A percent sign with a character after it is a field code. A percent sign at the very end
        // falls through and is kept as text.
        if (c == QLatin1Char('%') && i + 1 < exec.size()) {
            const QChar code = exec[++i];
            if (code == QLatin1Char('%')) current += code;  // field codes (%f, %U, ...) are dropped
            // %% yields a literal percent and makes an argument. Other codes drop out, so a lone
            // %U yields no argument.
            hasArgument = hasArgument || code == QLatin1Char('%');
        } else if (inQuotes) {
            // Inside quotes, a backslash takes the next character as it is.
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) current += exec[++i];
            else if (c == QLatin1Char('"')) inQuotes = false;
            else current += c;
        } else if (c == QLatin1Char('"')) {
            // An empty pair of quotes still yields an empty argument.
            inQuotes = hasArgument = true;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            // Unquoted spaces and tabs separate arguments, and a run of them produces no empty
            // arguments.
            if (hasArgument) arguments.append(current);
            current.clear();
            hasArgument = false;
        } else {
            current += c;
            hasArgument = true;
        }
    }
    // An unclosed quote makes the whole line invalid, so no arguments are returned.
    if (inQuotes) return {};
    if (hasArgument) arguments.append(current);
    return arguments;
}
