/*
** gioxml: the XML library's input callbacks over generic streams (see gioxml.h).
*/
static const char kSource[] = "c/gioxml";

#include "gioxml.h"

#include "trace.h"

int XmlInputReadFromGioCallback(void *gio, char *buffer, int length)
{
    if (length <= 0)
        return 0;
    size_t count = 0;
    RC rc = GioRead(static_cast<GIO *>(gio), buffer, size_t(length), &count);
    if (rc != RC_SUCCESS)
        TRACE_RC(rc);
    return int(count);
}

int XmlInputCloseGioCallback(void *gio)
{
    RC rc = GioClose(static_cast<GIO *>(gio));
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 1;
    }
    return 0;
}
