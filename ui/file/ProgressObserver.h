// ProgressObserver: what a background operation reports its progress to. Every method may be
// called from any thread; implementations hand the work to the main thread.
// CancellableOperation: what a progress sheet's stop button cancels.
#pragma once
#include <QString>

#include <functional>
#include <memory>

class CancellableOperation {
public:
    virtual ~CancellableOperation() = default;
    virtual void cancel() = 0;
};

class ProgressObserver {
public:
    virtual ~ProgressObserver() = default;
    virtual void setProgressPercent(double percent) = 0;
    virtual void setProgressText(const QString &text) = 0;
    virtual void setOperation(std::shared_ptr<CancellableOperation> operation) = 0;
    virtual void setFailedText(const QString &text) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
};
