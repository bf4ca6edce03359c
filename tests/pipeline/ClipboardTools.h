#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <memory>
#include <optional>

// Other applications on the test X server, for tests of clipboard and paste delivery.
namespace ClipboardTools {

// Reads the CLIPBOARD selection the way a pasting application does (through xclip), while
// this process keeps answering for its own data. `target` names the type (default text).
std::optional<QByteArray> readClipboard(const QString& target = {});

// Another application that owns the clipboard with some text, like a user's copy.
class ForeignOwner {
public:
    ForeignOwner() = default;
    ~ForeignOwner();
    // True once the data can be read from the clipboard; `type` names its type (default text).
    bool start(const QByteArray& data, const QString& type = {});

private:
    QProcess m_process;
};

// The small paste-target application: one focused text field.
class PasteTarget {
public:
    PasteTarget() = default;
    ~PasteTarget();
    // True once its window has the keyboard focus.
    bool start();
    // Waits until the field holds `expected`; false (with the last text in `seen`) otherwise.
    bool waitForText(const QString& expected, QString* seen = nullptr);

private:
    void readOutput();
    QProcess m_process;
    QByteArray m_pending;
    bool m_ready = false;
    QString m_text;
};

// Holds a key down through XTest, as a user's finger would, until destroyed.
class HeldKey {
public:
    explicit HeldKey(unsigned long keysym);
    ~HeldKey();
    // Whether the X server reports the key as down right now.
    bool isDown() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

}  // namespace ClipboardTools
