// EngineWrapper: the base of interface objects that an engine record holds on to.
//
// An intrusive count of holders: the creator holds one; registering the wrapper with its
// record (a set-wrapper call with WrapperReleaseCallback) adds the engine's, which the engine
// gives back when the record is destroyed or gets another wrapper. The last release deletes
// the wrapper; on a thread other than the wrapper's own it is deleted there, later. A wrapper
// that holds its record can break the cycle in heldOnlyByEngine(), called when a release
// leaves one hold.
#pragma once
#include <QObject>

#include <atomic>

#include "error.h"

class EngineWrapper : public QObject {
    Q_OBJECT
public:
    explicit EngineWrapper(QObject *parent = nullptr);

    void retain();
    void release();
    int retainCount() const { return m_count.load(); }

protected:
    ~EngineWrapper() override = default;
    virtual void heldOnlyByEngine() {}

private:
    std::atomic<int> m_count{1};
};

// The release function handed to the engine's set-wrapper operations: one release of the
// EngineWrapper it receives. Always 0.
extern "C" RC WrapperReleaseCallback(void *wrapper);
