// Owner authentication through our own password dialog and a real PAM stack. The helper
// process runs under pam_wrapper with a private service folder, so the stack it talks to
// is pam_matrix with a password file of this test's own.
#include "platform/linux/PamPasswordCheck.h"
#include "platform/linux/PamOwnerAuthenticator.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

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
    }

    void writeFile(const QString& name, const QString& text) {
        QFile file(QDir(m_folder.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
    }

    // A service of our own: pam_matrix against the password file.
    void installService(const QString& service) {
        writeFile(QStringLiteral("services/") + service,
                  QStringLiteral("auth required %1 passdb=%2\naccount required %1 passdb=%2\n")
                      .arg(QStringLiteral(VELLICOR_PAM_MATRIX), QDir(m_folder.path()).filePath(QStringLiteral("passdb"))));
    }

    // The helper's one output line.
    QString run(const QString& service, const QStringList& attempts) {
        QProcess helper;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VELLICOR_PAM_WRAPPER));
        env.insert(QStringLiteral("PAM_WRAPPER"), QStringLiteral("1"));
        env.insert(QStringLiteral("PAM_WRAPPER_SERVICE_DIR"), QDir(m_folder.path()).filePath(QStringLiteral("services")));
        helper.setProcessEnvironment(env);
        helper.start(QStringLiteral(VELLICOR_OWNER_AUTH_HELPER), QStringList{service} + attempts);
        EXPECT_TRUE(helper.waitForFinished(40000));
        return QString::fromUtf8(helper.readAllStandardOutput()).trimmed();
    }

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

TEST_F(OwnerAuthenticatorTest, AMissingServiceCannotEvaluateAndABrokenStackIsNotAvailable) {
    const QString missing = run(QStringLiteral("vellicor-absent"), {QStringLiteral("correct horse")});
    EXPECT_TRUE(missing.startsWith(QStringLiteral("cannotEvaluate:Owner authentication is not available"))) << qPrintable(missing);
    EXPECT_TRUE(missing.contains(QStringLiteral("“vellicor-absent” is not installed"))) << qPrintable(missing);

    // A service whose module does not exist: PAM cannot check anything.
    writeFile(QStringLiteral("services/vellicor-broken"), QStringLiteral("auth required /nonexistent/pam_nothing.so\n"));
    const QString broken = run(QStringLiteral("vellicor-broken"), {QStringLiteral("correct horse")});
    EXPECT_TRUE(broken.startsWith(QStringLiteral("notAvailable:Owner authentication is not available"))) << qPrintable(broken);
}

TEST(PamServiceFile, ServiceNamesCannotLeaveTheServiceFolders) {
    EXPECT_TRUE(PamPasswordCheck::serviceFile(QStringLiteral("../../etc/passwd")).isEmpty());
    EXPECT_TRUE(PamPasswordCheck::serviceFile(QString()).isEmpty());
}

}  // namespace
