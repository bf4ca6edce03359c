// Owner authentication through our own password dialog and a real PAM stack. The helper
// process runs under pam_wrapper with a private service folder, so the stack it talks to
// is pam_matrix with password files of this test's own: "passdb" for our own service and
// "login-passdb" for a copy of Debian's stock login stack, in which pam_matrix stands in
// for pam_unix.
#include "platform/linux/PamPasswordCheck.h"
#include "platform/linux/PamOwnerAuthenticator.h"

#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

const QString kLoginPassword = QStringLiteral("my login password");

class OwnerAuthenticatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QString(VELLICOR_PAM_WRAPPER).isEmpty() || QString(VELLICOR_PAM_MATRIX).isEmpty())
            GTEST_SKIP() << "pam_wrapper is not installed (Debian: libpam-wrapper)";
        ASSERT_TRUE(m_folder.isValid());
        QDir(m_folder.path()).mkpath(QStringLiteral("services"));
        user = PamPasswordCheck::currentUserName();
        ASSERT_FALSE(user.isEmpty());
        writeFile(QStringLiteral("passdb"), user + QStringLiteral(":correct horse:vellicor-test\n"));
        writeFile(QStringLiteral("login-passdb"), user + QLatin1Char(':') + kLoginPassword + QStringLiteral(":login\n"));
    }

    void writeFile(const QString& name, const QString& text) {
        QFile file(QDir(m_folder.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    QString matrix(const QString& passdb) const {
        return QStringLiteral("%1 passdb=%2").arg(QStringLiteral(VELLICOR_PAM_MATRIX), QDir(m_folder.path()).filePath(passdb));
    }

    // A service of our own: pam_matrix against the password file.
    void installService(const QString& service) {
        writeFile(QStringLiteral("services/") + service,
                  QStringLiteral("auth required %1\naccount required %1\n").arg(matrix(QStringLiteral("passdb"))));
    }

    // What a stock Debian 12 has and nothing of ours: "login" and "other" as shipped, both
    // including common-auth, whose pam_unix line checks the login password.
    void installStockLoginStack() {
        writeFile(QStringLiteral("services/common-auth"),
                  QStringLiteral("auth [success=1 default=ignore] %1\n"
                                 "auth requisite pam_deny.so\n"
                                 "auth required pam_permit.so\n")
                      .arg(matrix(QStringLiteral("login-passdb"))));
        writeFile(QStringLiteral("services/common-account"),
                  QStringLiteral("account [success=1 new_authtok_reqd=done default=ignore] %1\n"
                                 "account requisite pam_deny.so\n"
                                 "account required pam_permit.so\n")
                      .arg(matrix(QStringLiteral("login-passdb"))));
        // pam_wrapper redirects only the service file itself, so the includes name their
        // folder. A shorter delay than Debian's 3 s keeps the test quick; it still outlasts
        // many turns of the event loop.
        const QString includes = QStringLiteral("@include %1/common-auth\n@include %1/common-account\n")
                                     .arg(QDir(m_folder.path()).filePath(QStringLiteral("services")));
        writeFile(QStringLiteral("services/login"), QStringLiteral("auth optional pam_faildelay.so delay=600000\n"
                                                                   "auth requisite pam_nologin.so\n") +
                                                        includes);
        writeFile(QStringLiteral("services/other"), includes);
    }

    // The helper's one output line; `ticksWhileChecking` gets how often its event loop ran
    // while a password was being checked.
    QString run(const QString& service, const QStringList& attempts, int* ticksWhileChecking = nullptr) {
        // pam_wrapper gives each process a folder /tmp/pam.<letter>, found by a check and
        // then a mkdir that two processes starting together can both pass. They then share
        // the folder, and the first to exit deletes it under the other, whose PAM fails with
        // "Critical error - immediate abort". So only one helper runs at a time, across all
        // test processes; the lock is under /tmp because pam_wrapper ignores TMPDIR.
        QLockFile oneHelperAtATime(QStringLiteral("/tmp/vellicor-pam-wrapper.lock"));
        oneHelperAtATime.setStaleLockTime(0);  // stale only when its holder has died
        if (!oneHelperAtATime.tryLock(120000)) {
            ADD_FAILURE() << "another pam_wrapper helper held the lock for two minutes";
            return {};
        }
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VELLICOR_PAM_WRAPPER));
        env.insert(QStringLiteral("PAM_WRAPPER"), QStringLiteral("1"));
        env.insert(QStringLiteral("PAM_WRAPPER_SERVICE_DIR"), QDir(m_folder.path()).filePath(QStringLiteral("services")));
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral(VELLICOR_OWNER_AUTH_HELPER), QStringList{service} + attempts);
        EXPECT_TRUE(helper.waitForFinished(40000));
        const QString errors = QString::fromUtf8(helper.readAllStandardError());
        if (ticksWhileChecking) {
            const QString marker = QStringLiteral("ticks while checking: ");
            const qsizetype at = errors.lastIndexOf(marker);
            *ticksWhileChecking = at < 0 ? -1 : errors.mid(at + marker.size()).section(QLatin1Char('\n'), 0, 0).toInt();
        }
        return QString::fromUtf8(helper.readAllStandardOutput()).trimmed();
    }

    // The key editor of the application, as a user meets it: our own authenticator with
    // its default service, reading the (empty) key from the harness's keyring.
    QString runEditor(const QStringList& attempts, int* ticksWhileChecking = nullptr) {
        return run(QStringLiteral("--editor"), attempts, ticksWhileChecking);
    }
    bool hasKeyring() const { return TestEnvironment::hasService("DBUS_SESSION_BUS_ADDRESS"); }

    QString folder() const { return m_folder.path(); }

    QString user;

private:
    QTemporaryDir m_folder;
};

TEST_F(OwnerAuthenticatorTest, TheRightPasswordUnlocksAndAWrongOneMayBeRetried) {
    installService(QStringLiteral("vellicor-test"));
    EXPECT_EQ(run(QStringLiteral("vellicor-test"), {QStringLiteral("correct horse")}), QStringLiteral("accepted"));
    EXPECT_EQ(run(QStringLiteral("vellicor-test"), {QStringLiteral("wrong"), QStringLiteral("correct horse")}),
              QStringLiteral("accepted"));
}

TEST_F(OwnerAuthenticatorTest, ThreeWrongPasswordsFailAndCancellingSaysSo) {
    installService(QStringLiteral("vellicor-test"));
    EXPECT_EQ(run(QStringLiteral("vellicor-test"), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}),
              QStringLiteral("failed:") + PamOwnerAuthenticator::rejectedText());
    EXPECT_EQ(run(QStringLiteral("vellicor-test"), {QStringLiteral("-")}),
              QStringLiteral("cancelled:") + PamOwnerAuthenticator::cancelledText());
}

TEST_F(OwnerAuthenticatorTest, WithoutOurServiceTheLoginPasswordUnlocksTheEditor) {
    if (!hasKeyring()) GTEST_SKIP() << "no keyring";
    installStockLoginStack();
    int ticks = 0;
    EXPECT_EQ(runEditor({QStringLiteral("not it"), kLoginPassword}, &ticks), QStringLiteral("unlocked"));
    // The wrong password waited out PAM's failure delay while the dialog kept running.
    EXPECT_GT(ticks, 0);
    EXPECT_EQ(runEditor({QStringLiteral("a"), QStringLiteral("correct horse"), QStringLiteral("c")}),
              QStringLiteral("locked:") + PamOwnerAuthenticator::rejectedText());
}

TEST_F(OwnerAuthenticatorTest, OurServiceIsPreferredWhenInstalled) {
    if (!hasKeyring()) GTEST_SKIP() << "no keyring";
    installStockLoginStack();
    installService(QString::fromLatin1(PamOwnerAuthenticator::kService));
    EXPECT_EQ(runEditor({QStringLiteral("correct horse")}), QStringLiteral("unlocked"));
    // The login password is not what our service checks.
    EXPECT_EQ(runEditor({kLoginPassword, QStringLiteral("-")}),
              QStringLiteral("locked:") + PamOwnerAuthenticator::cancelledText());
}

TEST_F(OwnerAuthenticatorTest, NoServiceAtAllCannotEvaluateAndABrokenStackIsNotAvailable) {
    const QString missing = run(QStringLiteral("vellicor-absent"), {QStringLiteral("correct horse")});
    EXPECT_TRUE(missing.startsWith(QStringLiteral("cannotEvaluate:Owner authentication is not available"))) << qPrintable(missing);
    EXPECT_TRUE(missing.contains(QStringLiteral("neither the login-password service “vellicor-absent” nor “login” is installed")))
        << qPrintable(missing);

    // A service whose module does not exist: PAM cannot check anything.
    writeFile(QStringLiteral("services/vellicor-broken"), QStringLiteral("auth required /nonexistent/pam_nothing.so\n"));
    const QString broken = run(QStringLiteral("vellicor-broken"), {QStringLiteral("correct horse")});
    EXPECT_TRUE(broken.startsWith(QStringLiteral("notAvailable:Owner authentication is not available"))) << qPrintable(broken);
}

TEST_F(OwnerAuthenticatorTest, ThePasswordNeverAnswersAVisiblePrompt) {
    const QString record = QDir(folder()).filePath(QStringLiteral("visible-answer"));
    writeFile(QStringLiteral("services/vellicor-asks"), QStringLiteral("auth requisite %1 record=%2\nauth required %3\n")
                                                            .arg(QStringLiteral(VELLICOR_PAM_VISIBLE_PROMPT), record,
                                                                 matrix(QStringLiteral("passdb"))));
    const QString outcome = run(QStringLiteral("vellicor-asks"), {QStringLiteral("correct horse")});
    EXPECT_TRUE(outcome.startsWith(QStringLiteral("notAvailable:"))) << qPrintable(outcome);
    QFile answer(record);
    ASSERT_TRUE(answer.open(QIODevice::ReadOnly));
    EXPECT_FALSE(answer.readAll().contains("correct horse"));
}

TEST(PamServiceFile, ServiceNamesCannotLeaveTheServiceFolders) {
    EXPECT_TRUE(PamPasswordCheck::serviceFile(QStringLiteral("../../etc/passwd")).isEmpty());
    EXPECT_TRUE(PamPasswordCheck::serviceFile(QString()).isEmpty());
}

}  // namespace
