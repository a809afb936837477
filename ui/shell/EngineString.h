// EngineString: the one road of text between QString and engine strings (HSTRING).
//
// Text crosses as UTF-16 code units, copied once each way; no code page is involved. The
// engine string is owned by the EngineString that made it (move-only), so no bare handle
// outlives its owner: engine calls that keep a string take a reference or a copy of it.
#pragma once
#include <QString>

#include <cstddef>
#include <cstdint>

#include "shell/EngineHandle.h"
#include "strutil.h"

class EngineString {
public:
    EngineString() = default;

    // A new engine string holding text, on the default factory; null after a traced failure
    // of the creation; holding no text after a traced failure to set it.
    static EngineString fromQString(const QString &text);

    // Takes over one reference of handle.
    static EngineString adopt(HSTRING handle);

    // The text of handle: a null QString for a null handle or a failed query (traced), an
    // empty one for an empty string.
    static QString toQString(HSTRING handle);

    HSTRING handle() const { return m_string.get(); }
    bool isNull() const { return !m_string; }
    QString toQString() const { return toQString(handle()); }

private:
    EngineHandle<HSTRING, StringDestroy> m_string;
};

// Two upper-case hexadecimal digits per byte, no separators ("00ABFF").
QString hexStringWithBuffer(const uint8_t *bytes, size_t length);
