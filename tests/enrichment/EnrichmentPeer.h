#pragma once

#include "CloudPeerTest.h"
#include "fakes/MemorySecretStore.h"

#include "automation/AIEnrichmentService.h"
#include "credentials/CredentialStore.h"

#include <QByteArray>

// Both providers on one loopback HTTPS peer, keys in memory and private settings.
class EnrichmentPeerTest : public CloudPeerTest {
protected:
    using Outcome = AIEnrichmentService::Outcome;

    void SetUp() override;
    void TearDown() override;

    // Stores the key bytes exactly as given (empty removes it).
    void setKey(APICredentialProvider provider, const QByteArray& key);
    void setChoice(qint64 rawValue) { standard.set(QStringLiteral("EnrichmentProvider"), rawValue); }
    void setEngine(qint64 id) { standard.set(QStringLiteral("TranscriptionEngine"), id); }

    // Runs one enrichment to its end; fails the test unless the completion ran exactly once.
    Outcome enrich(const QString& text, const QList<EnrichmentType>& types);
    // "gemini" or "openai" for each request the peer saw, in order.
    QStringList askedProviders() const;

    static QByteArray geminiReply(const QStringList& parts, const QByteArray& usage = {});
    static QByteArray openAIReply(const QStringList& texts, const QByteArray& usage = {});

    MemorySecretStore secrets;
    std::unique_ptr<CredentialStore> credentials;
};

// The description of a failed outcome, or "<result: TEXT>" for a success.
QString describe(const AIEnrichmentService::Outcome& outcome);
