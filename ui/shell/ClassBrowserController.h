// ClassBrowserController: the classes and methods of the scripting module for the script
// editor's class browser, read from the documentation generator's XML ("class_*.xml" in
// the share folder's "classes"), and the page of the selected node.
//
// A file that does not parse is skipped. The outline's model holds one row per class with
// its methods below; the tool tip of a row is the node's description.
#pragma once
#include <QObject>
#include <QStandardItemModel>

#include <memory>
#include <vector>

#include "shell/ScriptClass.h"

typedef struct _xmlNode xmlNode;

class ClassBrowserController : public QObject {
    Q_OBJECT
public:
    // folder: where the class files are (null: the share folder's "classes").
    explicit ClassBrowserController(const QString &folder = QString(), QObject *parent = nullptr);
    ~ClassBrowserController() override;

    void fillClassesArray();
    const std::vector<std::unique_ptr<ScriptClass>> &classes() const { return m_classes; }
    QStandardItemModel *model() { return &m_model; }

    // Shows the empty page.
    void windowDidLoad();
    // Shows the page of the node at index (nothing for no node).
    void selectionChanged(const QModelIndex &index);
    QString text() const { return m_text; }
    static const ScriptBrowserNode *nodeForIndex(const QModelIndex &index);

    // One class from a file; null when the file does not parse.
    static std::unique_ptr<ScriptClass> scriptClassFromFile(const QString &path);

    static xmlNode *firstElementWithName(const char *name, xmlNode *element);
    static QString firstStringWithName(const char *name, xmlNode *element);
    // The first "para": its inner XML when asXml is set, else its text; null without one.
    static QString firstParaString(xmlNode *element, bool asXml);
    static QString simpleSectParaStringOfKind(const char *kind, xmlNode *element);

Q_SIGNALS:
    void loadHtmlString(const QString &html);

private:
    void fillModel();

    QString m_folder;
    std::vector<std::unique_ptr<ScriptClass>> m_classes;
    QStandardItemModel m_model;
    QString m_text;
};
