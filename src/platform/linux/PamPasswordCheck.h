#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// One password check of one user through a PAM service. Blocking (PAM modules may wait
// seconds after a wrong password): never call it on the main thread.
namespace PamPasswordCheck {

enum class Outcome { accepted, rejected, unavailable };

struct Result {
    Outcome outcome = Outcome::unavailable;
    QString message;  // PAM's own text for a refusal or a failure; empty when accepted
};

// The folders in which PAM looks for service files, in its order. Under pam_wrapper
// (PAM_WRAPPER=1) its service folder is the only one.
QStringList serviceDirectories();
// The service file `service` would be read from; empty when PAM would fall back to "other".
QString serviceFile(const QString& service);

// `password` is overwritten with zeros before the call returns.
Result check(const QString& service, const QString& user, QByteArray& password);

// The login name of the user running this process; empty when it has none.
QString currentUserName();

}  // namespace PamPasswordCheck
