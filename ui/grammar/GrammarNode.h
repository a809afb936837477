// GrammarNode: the base of the nodes that show a grammar's structures and elements.
//
// A node answers keys through value(key) / setValue(key, value), from a key table per class
// with the base class's table behind it, and announces every change with aboutToChange(key)
// and changed(key). Setters run through write(): the grammar-about-to-change hook with the
// node's grammar, the one engine call, a trace line on failure, then changed(key). The engine's change callbacks
// reach the node through engineNotice(); off the main thread they are queued there.
#pragma once
#include <QColor>
#include <QHash>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

#include "grammar/NodeRef.h"
#include "shell/EngineWrapper.h"
#include "bytearray.h"
#include "dvgrammar.h"
#include "dynarray.h"

class GrammarNode : public EngineWrapper {
    Q_OBJECT
public:
    GrammarNode();

    virtual QVariant value(const QString &key) const;
    // False for a key that no table of the node's class answers or that is read-only.
    virtual bool setValue(const QString &key, const QVariant &value);
    // A new node of an engine copy of this node's record; a plain node for the base.
    virtual NodeRef<GrammarNode> clone() const;

    // The grammar that holds the node's record; none for a plain node or a record outside one.
    virtual GRAMMAR *grammar() const { return nullptr; }

    virtual QString name() const { return QStringLiteral("Grammar Node Name"); }
    virtual void setName(const QString &) {}
    virtual bool disabled() const { return field(QStringLiteral("disabled")).toBool(); }
    QColor textColor() const;

    virtual int countOfChildren() const { return 0; }
    virtual NodeRef<GrammarNode> objectInChildrenAtIndex(int) const { return {}; }
    virtual int countOfSuperStructures() const { return 0; }
    virtual QVariant objectInSuperStructuresAtIndex(int) const { return {}; }
    virtual void removeObjectFromEnclosing() {}
    virtual void removeObjectIdenticalTo(GrammarNode *node);

    // Whether the engine parses and evaluates text; an evaluation failure alerts the user.
    bool checkExpression(const QString &text) const;

    static QString remainingString();
    static QString actualString();

    // Called with the grammar before every edit of it (the parses over it are cancelled
    // and awaited), also before edits with its change callbacks suspended; false refuses it.
    static void setGrammarAboutToChangeHook(std::function<bool(GRAMMAR *)> hook);
    // Runs the hook (true for none); every grammar edit outside the nodes calls it first and
    // is not made after false.
    [[nodiscard]] static bool grammarAboutToChange(GRAMMAR *grammar);

    // An engine change notice of key: emitted here on the main thread, queued there from
    // another thread (the did notice only: observers merely refresh).
    void engineNotice(const QString &key, bool willChange);

    // A colour from the engine's components, and back (an invalid colour gives none).
    static QColor colorFromRgb(const RGBCOLOR *rgb, const RGBCOLOR &fallback);
    static bool rgbFromColor(const QColor &color, RGBCOLOR *rgb);

signals:
    void aboutToChange(const QString &key);
    void changed(const QString &key);

protected:
    ~GrammarNode() override = default;

    template <typename Node> struct Key {
        QVariant (*get)(const Node &);
        void (*set)(Node &, const QVariant &);
    };
    template <typename Node> using Keys = QHash<QString, Key<Node>>;

    // The step every setter takes; true when the engine call succeeded.
    bool write(const QString &key, const std::function<RC()> &call);
    // Emits aboutToChange/changed around the caller's own notices.
    void announce(const QString &key, bool willChange);
    // A colour property read through query (fallback when none is set) and written
    // through set (an invalid colour passes none).
    template <typename Handle>
    static QVariant colorValue(Handle handle, RC (*query)(Handle, const RGBCOLOR **),
                               const RGBCOLOR &fallback)
    {
        const RGBCOLOR *rgb = nullptr;
        if (handle)
            succeeded(query(handle, &rgb), __LINE__);
        return colorFromRgb(rgb, fallback);
    }
    template <typename Handle>
    void writeColor(const QString &key, Handle handle, RC (*set)(Handle, const RGBCOLOR *),
                    const QVariant &value)
    {
        RGBCOLOR rgb;
        const bool given = rgbFromColor(value.value<QColor>(), &rgb);
        write(key, [&] { return set(handle, given ? &rgb : nullptr); });
    }
    // Traces a failed engine call; true on success.
    static bool succeeded(RC rc, int line);
    // The handles that query appends to a list of owner's (the list freed again); none
    // without an owner or after a failure.
    template <typename Handle, typename Owner>
    static QList<Handle> handleList(Owner owner, RC (*query)(Owner, DYNAMIC_ARRAY *))
    {
        QList<Handle> handles;
        if (!owner)
            return handles;
        DYNAMIC_ARRAY list;
        DynamicArrayInit(&list, sizeof(Handle));
        if (succeeded(query(owner, &list), __LINE__)) {
            auto *entries = static_cast<Handle *>(list.pEntries);
            handles = QList<Handle>(entries, entries + list.cUsedEntries);
        }
        DynamicArrayFree(&list);
        return handles;
    }

    template <typename Node>
    static bool lookUp(const Keys<Node> &keys, const Node &node, const QString &key, QVariant *out)
    {
        auto found = keys.constFind(key);
        if (found == keys.constEnd() || !found->get)
            return false;
        *out = found->get(node);
        return true;
    }
    template <typename Node>
    static int assign(const Keys<Node> &keys, Node &node, const QString &key, const QVariant &value)
    {
        auto found = keys.constFind(key);
        if (found == keys.constEnd())
            return -1;
        if (!found->set)
            return 0;
        found->set(node, value);
        return 1;
    }

private:
    // The plain node's own fields, made when one is first set (the subclasses answer from
    // the engine and never need them).
    QVariant field(const QString &key) const;
    std::unique_ptr<QVariantHash> m_fields;
};
