// DiffOperationObserver: what a compare tells its document. Finish, cancel and failure
// arrive as queued calls on the observer object's thread, each with the run's generation,
// so the observer can drop the messages of a run it has since cancelled or replaced.
// Progress is called on the compare thread; the observer moves it to its own thread.
#pragma once
#include <QtGlobal>

#include "error.h"

class QObject;

class DiffOperationObserver {
public:
    virtual ~DiffOperationObserver() = default;
    // The object whose thread receives the messages; a message for a destroyed one is dropped.
    virtual QObject *observerObject() = 0;
    virtual void diffOperationFinished(quint64 generation) = 0;
    virtual void diffOperationCanceled(quint64 generation) = 0;
    virtual void diffOperationFailed(quint64 generation, RC rc) = 0;
    virtual void setDiffProgressPercent(double referencePercent, double candidatePercent,
                                        quint64 generation) = 0;
};
