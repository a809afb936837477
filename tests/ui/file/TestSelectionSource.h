// A stand-in for the file document: an engine array over given bytes, selections set by the
// test, and the undo steps it was asked to bracket (closing one announces the changed bytes).
#pragma once
#include <gtest/gtest.h>

#include <QStringList>

#include "file/SelectionSource.h"
#include "shell/EngineHandle.h"

class TestSelectionSource : public SelectionSource {
public:
    explicit TestSelectionSource(const QByteArray &bytes)
    {
        EXPECT_EQ(ByteArrayCreate(m_array.out()), 0);
        if (bytes.isEmpty())
            return;
        BYTESTORAGE *storage = nullptr;
        EXPECT_EQ(ByteStorageCreateFromMemory(&storage, reinterpret_cast<BYTE *>(
                                                  const_cast<char *>(bytes.constData())),
                                              size_t(bytes.size()), false),
                  0);
        EXPECT_EQ(ByteArrayAppend(m_array.get(), storage), 0);
        EXPECT_EQ(ByteStorageDestroy(storage), 0);
    }

    BYTEARRAY *byteArray() const override { return m_array.get(); }
    QList<BYTEARRAYRANGE> selectionRanges() const override { return m_ranges; }
    void beginUndoStep(const QString &actionName) override { undoSteps << actionName; }
    // The bracket has closed: the document tells its panels.
    void endUndoStep() override
    {
        ++closedSteps;
        emit bytesChanged();
    }

    void select(const QList<BYTEARRAYRANGE> &ranges)
    {
        m_ranges = ranges;
        emit selectionChanged();
    }

    QStringList undoSteps;
    int closedSteps = 0;

private:
    EngineHandle<BYTEARRAY *, ByteArrayDestroy> m_array;
    QList<BYTEARRAYRANGE> m_ranges;
};
