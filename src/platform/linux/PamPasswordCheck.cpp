/*
 * Runs one PAM authentication for a service and user with a given password. A conversation
 * function answers PAM's hidden prompts with that password, and the password bytes are wiped on
 * every path after pam_start. PAM statuses are sorted into accepted, rejected and unavailable.
 * Also finds a service's file in the PAM directories, or in pam_wrapper's directory under test,
 * and looks up the process's login name once.
 */
#include "platform/linux/PamPasswordCheck.h"

#include <QDir>
#include <QFileInfo>

#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

namespace {

// Answers every hidden prompt with the one password; passes informational texts by. A
// visible prompt asks for something else (a user name, a code) and may be logged or shown,
// so the password never goes there: the conversation fails instead.
int converse(int count, const struct pam_message** messages, struct pam_response** responses, void* appData) {
    // PAM_MAX_NUM_MSG bounds how many messages one call may carry.
    if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
    // Every message is checked before anything is allocated, so a visible prompt fails the call
    // with nothing to free.
    for (int i = 0; i < count; ++i)
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON) return PAM_CONV_ERR;
    // Zeroed, so answers to informational messages keep a null resp; PAM frees the answers with
    // free, hence calloc and strndup.
    auto* answers = static_cast<pam_response*>(std::calloc(size_t(count), sizeof(pam_response)));
    if (!answers) return PAM_BUF_ERR;
    const auto* password = static_cast<const QByteArray*>(appData);
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF) {
            // One copy per hidden prompt; strndup also stops at the first zero byte.
            answers[i].resp = strndup(password->constData(), size_t(password->size()));
            if (!answers[i].resp) {
                for (int j = 0; j < i; ++j) std::free(answers[j].resp);
                std::free(answers);
                return PAM_BUF_ERR;
            }
        }
    }
    *responses = answers;
    return PAM_SUCCESS;
}

void wipe(QByteArray& bytes) {
    // explicit_bzero is not dropped by the optimiser even though the bytes are cleared next.
    if (!bytes.isEmpty()) explicit_bzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

}  // namespace

namespace PamPasswordCheck {

QStringList serviceDirectories() {
    // Only when both pam_wrapper variables are set; otherwise the system's two directories,
    // /etc/pam.d first.
    if (qgetenv("PAM_WRAPPER") == "1" && qEnvironmentVariableIsSet("PAM_WRAPPER_SERVICE_DIR"))
        return {QString::fromLocal8Bit(qgetenv("PAM_WRAPPER_SERVICE_DIR"))};
    return {QStringLiteral("/etc/pam.d"), QStringLiteral("/usr/lib/pam.d")};
}

QString serviceFile(const QString& service) {
    // A name with a slash could reach outside the directories, so it finds nothing.
    if (service.isEmpty() || service.contains(QLatin1Char('/'))) return {};
    for (const QString& folder : serviceDirectories()) {
        const QFileInfo file(QDir(folder).filePath(service));
        if (file.isFile() && file.isReadable()) return file.filePath();
    }
    return {};
}

Result check(const QString& service, const QString& user, QByteArray& password) {
    Result result;
    const QByteArray serviceName = service.toLocal8Bit();
    const QByteArray userName = user.toLocal8Bit();
    // PAM keeps the address of password until pam_end, so it must outlive the handle.
    const struct pam_conv conversation = {converse, &password};
    pam_handle_t* handle = nullptr;
    int status = pam_start(serviceName.constData(), userName.constData(), &conversation, &handle);
    if (status != PAM_SUCCESS) {
        wipe(password);
        result.message = QString::fromLocal8Bit(pam_strerror(handle, status));
        if (handle) pam_end(handle, status);
        return result;
    }
    // PAM_DISALLOW_NULL_AUTHTOK refuses an account with an empty password.
    status = pam_authenticate(handle, PAM_DISALLOW_NULL_AUTHTOK);
    wipe(password);
    switch (status) {
    case PAM_SUCCESS: result.outcome = Outcome::accepted; break;
    // These count as a wrong password, which the dialog lets the user retry; any other status
    // means the stack cannot answer.
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES:
    case PAM_CRED_INSUFFICIENT:
    case PAM_PERM_DENIED: result.outcome = Outcome::rejected; break;
    default: result.outcome = Outcome::unavailable; break;  // no backend, broken stack, ...
    }
    if (status != PAM_SUCCESS) result.message = QString::fromLocal8Bit(pam_strerror(handle, status));
    pam_end(handle, status);
    return result;
}

QString currentUserName() {
    // Looked up once: the user of a process does not change, and the lookup may be slow.
    static const QString name = [] {
        struct passwd entry {};
        struct passwd* found = nullptr;
        char buffer[4096];
        // An entry that does not fit the 4096-byte buffer fails the lookup and gives an empty
        // name.
        if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found) return QString();
        return QString::fromLocal8Bit(found->pw_name);
    }();
    return name;
}

}  // namespace PamPasswordCheck
