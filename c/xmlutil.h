/*
** xmlutil: attribute readers over the XML library's text reader.
**
** Each reader takes the text reader (an xmlTextReaderPtr, passed as void * so that the header
** stays plain C) positioned on an element start and reads one attribute of that element. The
** integer texts of grammar and script files are read here too: an optional sign, then
** hexadecimal digits after "0x" (either case of x), octal digits after a leading "0" or before
** a trailing "o", decimal digits otherwise; the word "unlimited" is -1; the leading number of
** the text counts, trailing text is ignored and text without a number is 0. Nothing here keeps
** state; every failure is traced from "c/xmlutil".
**
** XmlErrorRoute keeps the XML library's messages away from the standard error stream: for its
** lifetime the library's handlers of the calling thread (the library keeps them per thread)
** send structured errors that no parser or writer context takes to a sink, else to the trace,
** and printf-style messages to the trace; it restores the handlers it found, so routes nest.
*/
#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "element.h"
#include "error.h"
#include "strutil.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Stores the attribute's integer in *value (may be null), clamped to 32 bits, and whether the
** attribute is there in *found (may be null). Absent: 0 and false. Always 0. */
RC IntFromXmlAttribute(void *reader, const char *name, int32_t *value, bool *found);

/* A new string (UTF-8, made by factory) with the attribute's value in *string, the caller's;
** *found (may be null) tells whether the attribute is there. Absent: *string untouched. A
** failure to make the string is traced and returned, *string untouched. */
RC StringFromXmlAttribute(void *reader, STRINGFACTORY *factory, const char *name, HSTRING *string,
                          bool *found);

/* A reference attribute: "id:" and decimal digits give the ID (text form false); any other
** value gives ID 0 and text form true; absent: 0, false, false. Each out-parameter may be
** null. Always 0. */
RC ReferenceFromXmlAttribute(void *reader, const char *name, UNIQUE_ID *id, bool *textForm,
                             bool *found);

/* The leading integer of text as described above, 64 bits: signed (clamped to the signed
** range) or unsigned (a negative number as its two's complement, clamped at 2^64 - 1). With
** binaryDigits a text of the digits 0 and 1 only is read in base 2 (how numbers shown in
** binary are written). Null text is 0. */
int64_t XmlSignedFromText(const char *text, bool binaryDigits);
uint64_t XmlUnsignedFromText(const char *text, bool binaryDigits);

/* The integer of text clamped to 32 bits (null: 0), as IntFromXmlAttribute reads it. */
int32_t XmlIntFromText(const char *text);

/* The ID and text form of a reference's text (null: absent), as ReferenceFromXmlAttribute
** reads them. */
void XmlReferenceFromText(const char *text, UNIQUE_ID *id, bool *textForm);

struct _xmlError; /* the XML library's error record */

/* Receives one message of the XML library. */
typedef void (*FNXMLERROR)(void *context, struct _xmlError *error);

#ifdef __cplusplus
}

#include <cstring>
#include <deque>
#include <utility>
#include <vector>

/* One attribute of the element the text reader is positioned on, for the object's lifetime
** (at most until the reader moves on): its text, or null when the element has no such
** attribute. */
class XmlAttribute
{
  public:
    XmlAttribute(void *reader, const char *name);
    ~XmlAttribute();
    XmlAttribute(const XmlAttribute &) = delete;
    XmlAttribute &operator=(const XmlAttribute &) = delete;
    const char *text() const { return m_text; }

  private:
    const char *m_text = nullptr;
    unsigned char *m_copy = nullptr; /* the library's copy, when the text is not read in place */
};

/* The attributes of the element the text reader is positioned on, read in one walk over its
** node (read()): text(name) is what XmlAttribute(reader, name) reads, valid until the next read()
** or the object's end. Where the node holds every attribute as plain text without a namespace,
** an absent name is answered without the library. */
class XmlAttributes
{
  public:
    XmlAttributes() = default;
    XmlAttributes(const XmlAttributes &) = delete;
    XmlAttributes &operator=(const XmlAttributes &) = delete;
    void read(void *reader);
    const char *text(const char *name) { return mayHave(name) ? find(name) : nullptr; }
    /* False when the attribute is surely absent: most names asked for are, which their first
    ** character mostly tells. */
    bool mayHave(const char *name) const
    {
        return !m_complete || (m_initials & initialBit(name)) ||
               (name[0] == 'x' && strncmp(name, "xmlns", 5) == 0);
    }
    /* The bit of a name's first character in a set of initials. */
    static uint64_t initialBit(const char *name)
    {
        return uint64_t(1) << (static_cast<unsigned char>(name[0]) % 64);
    }

  private:
    const char *find(const char *name);

    void *m_reader = nullptr;
    bool m_complete = false; /* m_plain holds every attribute the library could find by name */
    std::vector<std::pair<const char *, const char *>> m_plain; /* name, text */
    uint64_t m_initials = 0; /* the first characters of the names in m_plain, one bit each */
    std::deque<XmlAttribute> m_read;                            /* lookups through the library */
};

class XmlErrorRoute
{
  public:
    /* sink null: to the trace. */
    explicit XmlErrorRoute(FNXMLERROR sink = nullptr, void *context = nullptr);
    ~XmlErrorRoute();
    XmlErrorRoute(const XmlErrorRoute &) = delete;
    XmlErrorRoute &operator=(const XmlErrorRoute &) = delete;

  private:
    void (*m_generic)(void *, const char *, ...);
    void *m_genericContext;
    FNXMLERROR m_structured;
    void *m_structuredContext;
};
#endif
