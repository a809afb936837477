// GrammarInspector: the editor pages beside the outline: none, a structure, or one page per
// element kind (binary, number, offset, string, structure reference, grammar reference,
// script, custom), as the document's selectedTab and selectedElementTab say. Each field is
// bound to one key of the selected node: it shows the key's value, writes the edit back with
// setValue, and follows the node's changed(key).
#pragma once
#include <QPointer>
#include <QWidget>

#include <functional>

#include "grammar/NodeRef.h"

class GrammarDocument;
class GrammarNode;
class QFormLayout;
class QStackedWidget;

class GrammarInspector : public QWidget {
    Q_OBJECT
public:
    explicit GrammarInspector(GrammarDocument *document, QWidget *parent = nullptr);

    // The page shown: 0 none, 1 structure, 2 + the element page.
    int currentPage() const;

private:
    struct Binding {
        QString key;
        std::function<void(const QVariant &)> show;
    };
    QWidget *structurePage();
    QWidget *elementPage(int tab);
    void addCommonElementFields(QFormLayout *form);
    void addLine(QFormLayout *form, const QString &label, const QString &key);
    void addCheck(QFormLayout *form, const QString &label, const QString &key);
    // A combo of entriesKey's texts; index 0 sets inheritedKey, the others key to values[i].
    void addChoice(QFormLayout *form, const QString &label, const QString &key,
                   const QString &entriesKey, const QString &inheritedKey,
                   const QList<int> &values);
    void addText(QFormLayout *form, const QString &label, const QString &key);
    void addFixedValueButtons(QFormLayout *form);
    void showNode();

    GrammarDocument *m_document;
    QStackedWidget *m_pages;
    NodeRef<GrammarNode> m_node;
    QList<Binding> m_bindings;
};
