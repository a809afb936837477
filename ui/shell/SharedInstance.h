// SharedInstance<T>: the one instance of a shared service, installed by the start-up that
// made it and removed before it goes; null outside that span.
#pragma once

template <typename T> class SharedInstance {
public:
    static T *shared() { return s_instance; }
    static void setShared(T *instance) { s_instance = instance; }

private:
    static inline T *s_instance = nullptr;
};
