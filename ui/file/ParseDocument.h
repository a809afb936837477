// ParseDocument: what a parse run needs of its file document: the bytes, the log, the window
// for sheets, the hex view to colour, the results pane, and the message window's hooks.
#pragma once
#include "bytearray.h"
#include "log.h"

#include <QString>

class HexView;
class QWidget;

class ParseDocument {
public:
    virtual ~ParseDocument() = default;
    virtual BYTEARRAY *byteArray() const = 0;
    virtual LOGSRC *logSource() const = 0;
    virtual QWidget *documentWindow() const = 0;
    virtual HexView *hexView() const = 0;
    virtual void setResultsVisible(bool visible) = 0;
    // The message window: emptied when a run is prepared, held while it runs, and at its end
    // updating again, reloaded and shown when an error arrived.
    virtual void messagesEmptyList() = 0;
    virtual void messagesDisableUpdate() = 0;
    virtual void messagesEnableUpdate() = 0;
    // A notice of the document's own (what a script of it does meanwhile) in the message
    // window, which shows.
    virtual void messagesNotice(const QString &text) = 0;
};
