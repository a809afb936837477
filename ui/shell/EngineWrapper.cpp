/*
 * Counts holders atomically and deletes the object on its own thread.
 */
#include "shell/EngineWrapper.h"

#include <QThread>

EngineWrapper::EngineWrapper(QObject *parent) : QObject(parent) {}

void EngineWrapper::retain()
{
    m_count.fetch_add(1, std::memory_order_relaxed);
}

void EngineWrapper::release()
{
    const int before = m_count.fetch_sub(1, std::memory_order_acq_rel);
    // The hook may itself drop the last hold and so delete this object; afterwards only the local
    // count is read.
    if (before == 2)
        heldOnlyByEngine();
    if (before != 1)
        return;
    if (QThread::currentThread() == thread())
        delete this;
    else
        deleteLater();
}

extern "C" RC WrapperReleaseCallback(void *wrapper)
{
    if (wrapper)
        static_cast<EngineWrapper *>(wrapper)->release();
    return 0;
}
