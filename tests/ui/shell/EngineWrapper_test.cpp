#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include "shell/EngineWrapper.h"
#include "value.h"

namespace {

// Counts how often wrappers of the test went away.
class CountedWrapper : public EngineWrapper {
public:
    explicit CountedWrapper(int *deleted) : m_deleted(deleted) {}
    ~CountedWrapper() override { ++*m_deleted; }

private:
    int *m_deleted;
};

} // namespace

// The record holds one count of its wrapper and gives it back once when it gets another
// wrapper and once when it is destroyed.
TEST(EngineWrapper, RecordReleasesOnceOnRewrapAndDestroy)
{
    int deleted = 0;
    VALUE *value = nullptr;
    ASSERT_EQ(ValueCreate(&value), 0);
    auto *first = new CountedWrapper(&deleted);
    auto *second = new CountedWrapper(&deleted);
    first->retain();
    ASSERT_EQ(ValueSetWrapper(value, first, WrapperReleaseCallback), 0);
    first->release();  // the creator's count
    EXPECT_EQ(first->retainCount(), 1);
    second->retain();
    ASSERT_EQ(ValueSetWrapper(value, second, WrapperReleaseCallback), 0);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(second->retainCount(), 2);
    ASSERT_EQ(ValueDestroy(value), 0);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(second->retainCount(), 1);
    second->release();
    EXPECT_EQ(deleted, 2);
}

// A last release on a worker leaves the deletion to the wrapper's own thread.
TEST(EngineWrapper, LastReleaseOnAWorkerDeletesOnTheMainThread)
{
    int deleted = 0;
    auto *wrapper = new CountedWrapper(&deleted);
    QThread *worker = QThread::create([wrapper] { WrapperReleaseCallback(wrapper); });
    worker->start();
    worker->wait();
    delete worker;
    EXPECT_EQ(deleted, 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(deleted, 1);
}
