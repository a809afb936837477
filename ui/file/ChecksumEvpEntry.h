// ChecksumEvpEntry: a digest entry over an OpenSSL message digest, fetched from a private
// library context with the "default" and "legacy" providers (MD4 and Whirlpool live in the
// latter); the process-wide context is left alone.
//
// A failing step traces "Error initializing/updating/finishing <label> hash" (unless the entry
// is silent) and leaves the value empty until the next reset.
#pragma once
#include <QByteArray>

#include "file/ChecksumEntry.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;

class ChecksumEvpEntry : public ChecksumEntry {
public:
    ~ChecksumEvpEntry() override;

    QString name() const override { return m_name; }
    QString value() const override;
    void reset() override;
    void updateWithBytes(const uint8_t *bytes, uint64_t length) override;
    void final() override;

protected:
    // algorithm: the OpenSSL name; label: the name in failure texts, none for a silent entry.
    ChecksumEvpEntry(const QString &name, const char *algorithm, const char *label);

private:
    void fail(const char *step);

    const QString m_name;
    const char *const m_label;
    EVP_MD *m_digest = nullptr;
    EVP_MD_CTX *m_context = nullptr;
    bool m_failed = false;
    QByteArray m_result;
};
