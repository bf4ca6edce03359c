#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QUrl;
class WrappedTextView;

// Where the desktop has nothing to open an address with (no web browser, no file manager),
// the address is shown instead, as text the user can select and take elsewhere. The notice
// fits its screen whatever the address: a long folder path wraps after its separators, or
// inside a name too long for a line, never at a space within a name.
class AddressNotice : public QDialog {
    Q_OBJECT
public:
    // A notice modal to `parent`'s window saying `lead`, then `address`; it deletes itself
    // when closed.
    static AddressNotice* present(QWidget* parent, const QString& objectName, const QString& title, const QString& lead,
                               const QString& address);
    // The notice for a web page that no browser opened, naming its address.
    static AddressNotice* presentWebAddress(QWidget* parent, const QUrl& url);

    // What it says: the lead, a line break, the address.
    QString text() const;
    QString address() const;

private:
    AddressNotice(QWidget* parent, const QString& lead, const QString& address);
    // As wide as a message box is, or as the screen allows.
    void fitToScreen();

    QString m_lead;
    QLabel* m_icon = nullptr;
    WrappedTextView* m_address = nullptr;
};
