// DiskScriptCategory: the scripts of one type in the global library, each kept in its own
// file. Removing a script deletes its file; a deletion that fails keeps the script listed
// and tells the user.
#pragma once
#include <functional>

#include "grammar/NodeRef.h"
#include "shell/ScriptCategory.h"

class DiskScriptCategory : public ScriptCategory {
    Q_OBJECT
public:
    explicit DiskScriptCategory(SCRIPT_TYPE type);

    // Removes a file; false with the reason when it could not. Tests replace it.
    using FileRemover = std::function<bool(const QString &path, QString *error)>;
    static FileRemover &fileRemover();

    SCRIPT_TYPE type() const override { return m_scriptType; }
    QList<Script *> scripts() const override;
    int countOfChildren() const override { return int(m_scripts.size()); }
    ScriptTreeNode *objectInChildrenAtIndex(int index) const override;

    // A script with the file name of one listed replaces it in place; others are appended.
    void addScript(Script *script) override;
    void removeNode(ScriptTreeNode *node) override;
    // With deleteFile the file goes first; false (the script stays) when it cannot.
    bool removeScript(Script *script, bool deleteFile);
    void saveUnsavedScripts() override;
    bool scriptWithFileNameExists(const QString &path) const override;

protected:
    ~DiskScriptCategory() override;

private:
    SCRIPT_TYPE m_scriptType;
    QList<NodeRef<Script>> m_scripts;
};
