/*
 * Builds a dialog like a message box: an information icon beside a column holding the lead, the
 * address in a WrappedTextView, and an OK button. present() creates it, fixes its size with
 * fitToScreen() and opens it without blocking; presentWebAddress() only supplies the texts for a
 * page address.
 */
#include "ui/controls/AddressNotice.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/controls/WrappedTextView.h"

namespace {
// A message box's usual width for its text column.
constexpr int kTextWidth = 420;
// What the window manager's frame and a little air take beside the window.
constexpr int kScreenMargin = 48;
}  // namespace

AddressNotice::AddressNotice(QWidget* parent, const QString& lead, const QString& address)
    : QDialog(parent), m_lead(lead) {
    auto* row = new QHBoxLayout(this);
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    m_icon = new QLabel(this);
    m_icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, this).pixmap(iconSize, iconSize));
    row->addWidget(m_icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    auto* leadLabel = new QLabel(lead, this);
    // Plain text, so markup characters in the lead show as they are.
    leadLabel->setTextFormat(Qt::PlainText);
    leadLabel->setWordWrap(true);
    leadLabel->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(leadLabel);
    m_address = new WrappedTextView(this);
    m_address->setObjectName(QStringLiteral("Address"));
    m_address->setBreaksLikeAPath(true);
    m_address->setText(address);
    m_address->setAccessibleName(address);
    m_address->setFocusPolicy(Qt::StrongFocus);  // Tab, Ctrl+A and Ctrl+C take it without a mouse
    column->addWidget(m_address);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    column->addSpacing(6);
    column->addWidget(buttons);
    row->addLayout(column, 1);
    // As the default button, OK answers Enter, which closes the notice.
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
}

AddressNotice* AddressNotice::present(QWidget* parent, const QString& objectName, const QString& title,
                                   const QString& lead, const QString& address) {
    auto* notice = new AddressNotice(parent, lead, address);
    notice->setObjectName(objectName);
    // The notice deletes itself when closed, so the returned pointer is good only until then.
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setWindowModality(Qt::WindowModal);
    notice->setWindowTitle(title);
    notice->fitToScreen();
    // open() returns at once, unlike exec(); the size is fixed beforehand, so the notice appears
    // at its final size.
    notice->open();
    return notice;
}

AddressNotice* AddressNotice::presentWebAddress(QWidget* parent, const QUrl& url) {
    return present(parent, QStringLiteral("WebAddressNotice"), QStringLiteral("Web Address"),
                QStringLiteral("No web browser could open the page. Its address is:"), url.toString());
}

QString AddressNotice::text() const { return m_lead + QLatin1Char('\n') + m_address->text(); }

QString AddressNotice::address() const { return m_address->text(); }

void AddressNotice::fitToScreen() {
    // Polishing first applies the style and font, so the margins, icon hint and heights below are
    // the ones that will be shown.
    ensurePolished();
    const QScreen* screen = parentWidget() ? parentWidget()->screen() : QDialog::screen();
    const int available = screen->availableGeometry().width() - kScreenMargin;
    const QMargins margins = layout()->contentsMargins();
    const int besideText = margins.left() + margins.right() + m_icon->sizeHint().width() +
                           static_cast<QBoxLayout*>(layout())->spacing();
    // The text column at its usual width where the screen has room; the whole notice within
    // the screen where it has not.
    const int width = std::min(besideText + kTextWidth, available);
    // The height is what the layout needs at that width, so a wrapped address gets all its lines;
    // the fixed size also stops resizing.
    setFixedSize(width, layout()->totalHeightForWidth(width));
}
