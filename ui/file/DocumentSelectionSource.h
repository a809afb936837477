// DocumentSelectionSource: the file document as the panels' selection source. The document
// owns it and tells it when an edit has ended; the selections, the caret and the insert mode
// come from the document's selection model and hex view.
#pragma once
#include "file/SelectionSource.h"

class ReferenceDocument;

class DocumentSelectionSource : public SelectionSource {
    Q_OBJECT
public:
    explicit DocumentSelectionSource(ReferenceDocument &document);

    BYTEARRAY *byteArray() const override;
    QList<BYTEARRAYRANGE> selectionRanges() const override;
    void beginUndoStep(const QString &actionName) override;
    void endUndoStep() override;
    BYTEARRAYRANGE inspectedRange() const override;
    LOGSRC *logSource() const override;

    // The bytes changed and no edit bracket is open any more.
    void editEnded() { emit bytesChanged(); }

private:
    ReferenceDocument &m_document;
};
