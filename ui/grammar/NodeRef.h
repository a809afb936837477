// NodeRef<T>: one counted hold on an EngineWrapper (a grammar node, mask or value wrapper).
#pragma once
#include <utility>

template <typename T> class NodeRef {
public:
    NodeRef() = default;
    // Adds a hold of its own.
    explicit NodeRef(T *object) : m_object(object)
    {
        if (m_object)
            m_object->retain();
    }
    // Takes over the hold that the caller has (a new object's creator count).
    static NodeRef adopt(T *object)
    {
        NodeRef ref;
        ref.m_object = object;
        return ref;
    }
    NodeRef(const NodeRef &other) : NodeRef(other.m_object) {}
    NodeRef(NodeRef &&other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    template <typename U> NodeRef(const NodeRef<U> &other) : NodeRef(other.get()) {}
    NodeRef &operator=(NodeRef other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~NodeRef()
    {
        if (m_object)
            m_object->release();
    }

    T *get() const { return m_object; }
    T *operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    bool operator==(const NodeRef &other) const { return m_object == other.m_object; }

private:
    T *m_object = nullptr;
};
