#include "ui/controls/AddressNotice.h"

#include <QMessageBox>
#include <QUrl>

namespace AddressNotice {

QMessageBox* show(QWidget* parent, const QString& objectName, const QString& title, const QString& text) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(text);
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
    return box;
}

QMessageBox* showWebAddress(QWidget* parent, const QUrl& url) {
    return show(parent, QStringLiteral("WebAddressNotice"), QStringLiteral("Web Address"),
                QStringLiteral("No web browser could open the page. Its address is:\n%1").arg(url.toString()));
}

}  // namespace AddressNotice
