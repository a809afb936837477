/*
 * Runs one OpenSSL digest as a stream. The constructor fetches the algorithm, allocates a context
 * and calls reset; updateWithBytes then feeds the context, and final stores the raw bytes that
 * value prints as hex. A step that goes wrong calls fail, and from then on updates and final do
 * nothing until the next reset.
 */
#include "file/ChecksumEvpEntry.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "file/StringFactory.h"
#include "trace.h"

namespace {

const char kSource[] = "ui/file/ChecksumEvpEntry";

// Made once, kept for the life of the process.
OSSL_LIB_CTX *digestLibraryContext()
{
    // The initialiser of a local static runs once even when several threads arrive together, so
    // entries built on different threads share this context.
    static OSSL_LIB_CTX *const context = [] {
        OSSL_LIB_CTX *made = OSSL_LIB_CTX_new();
        if (made && (!OSSL_PROVIDER_load(made, "default") || !OSSL_PROVIDER_load(made, "legacy")))
            TraceHigh(nullptr, kSource, __LINE__, "Error loading the digest providers");
        return made;
    }();
    return context;
}

} // namespace

ChecksumEvpEntry::ChecksumEvpEntry(const QString &name, const char *algorithm, const char *label)
    : m_name(name), m_label(label),
      m_digest(EVP_MD_fetch(digestLibraryContext(), algorithm, nullptr)),
      m_context(EVP_MD_CTX_new())
{
    reset();
}

ChecksumEvpEntry::~ChecksumEvpEntry()
{
    // Both calls accept null, so a failed fetch or allocation needs no check here.
    EVP_MD_CTX_free(m_context);
    EVP_MD_free(m_digest);
}

QString ChecksumEvpEntry::value() const
{
    return StringFactory::hexFromData(m_result);
}

void ChecksumEvpEntry::fail(const char *step)
{
    m_failed = true;
    m_result.clear();
    if (m_label)
        TraceHigh(nullptr, kSource, __LINE__, "Error %s %s hash", step, m_label);
}

void ChecksumEvpEntry::reset()
{
    m_failed = false;
    m_result.clear();
    if (!m_digest || !m_context || EVP_DigestInit_ex(m_context, m_digest, nullptr) != 1)
        fail("initializing");
}

void ChecksumEvpEntry::updateWithBytes(const uint8_t *bytes, uint64_t length)
{
    if (!m_failed && EVP_DigestUpdate(m_context, bytes, length) != 1)
        fail("updating");
}

void ChecksumEvpEntry::final()
{
    // The empty result left by fail stays as the value.
    if (m_failed)
        return;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(m_context, digest, &size) != 1)
        return fail("finishing");
    m_result = QByteArray(reinterpret_cast<const char *>(digest), int(size));
}
