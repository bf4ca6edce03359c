#pragma once

#include <QString>

class QMessageBox;
class QUrl;
class QWidget;

// Where the desktop has nothing to open an address with (no web browser, no file manager),
// the address is shown instead, as text the user can select and take elsewhere.
namespace AddressNotice {

// A notice modal to `parent`'s window, saying `text` in plain selectable text; it deletes
// itself when closed.
QMessageBox* show(QWidget* parent, const QString& objectName, const QString& title, const QString& text);

// The notice for a web page that no browser opened, naming its address.
QMessageBox* showWebAddress(QWidget* parent, const QUrl& url);

}  // namespace AddressNotice
