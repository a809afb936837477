// SelectionSource: what a file document offers the panels that follow its selection (checksums,
// histogram, data inspector, code-page comparison): its byte array, the selected ranges in
// selection order, a signal when they change, a signal when an edit bracket has closed, and
// the bracket around an edit that becomes one undo step, the range the data inspector decodes
// and the document's log source.
#pragma once
#include <QList>
#include <QObject>
#include <QString>

#include "bytearray.h"
#include "log.h"

class SelectionSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The document's array, borrowed; panels take references of their own.
    virtual BYTEARRAY *byteArray() const = 0;
    // The selections in their order; ranges of length 0 are allowed.
    virtual QList<BYTEARRAYRANGE> selectionRanges() const = 0;
    // An edit between these two calls is one undo step named actionName.
    virtual void beginUndoStep(const QString &actionName) = 0;
    virtual void endUndoStep() = 0;
    // A selection in progress: its first byte and length; else the caret with length 0.
    virtual BYTEARRAYRANGE inspectedRange() const
    {
        const QList<BYTEARRAYRANGE> ranges = selectionRanges();
        return ranges.isEmpty() ? BYTEARRAYRANGE{0, 0} : ranges.first();
    }
    // Where messages of evaluated input go (borrowed); none by default.
    virtual LOGSRC *logSource() const { return nullptr; }

signals:
    void selectionChanged();
    // The bytes changed and the edit bracket has closed.
    void bytesChanged();
    // The caret moved or the insert mode changed.
    void caretChanged();
};
