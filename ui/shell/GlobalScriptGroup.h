// GlobalScriptGroup: the user's global script library, one file per script in the folder
// "Scripts" of the user's data folder and its sub-folders.
//
// Six slots of categories (Generic and Element share slot 0, whose category takes the type
// of its first script); the children are the filled slots in slot order. The folder is
// scanned once, on first use of the children or of a category.
#pragma once
#include <array>

#include "grammar/NodeRef.h"
#include "shell/ScriptGroup.h"

class DiskScriptCategory;

class GlobalScriptGroup : public ScriptGroup {
    Q_OBJECT
public:
    // folder: where the scripts are kept (null: the user's "Scripts" folder).
    explicit GlobalScriptGroup(const QString &folder = QString());

    QString name() const override;
    QString scriptsFolder() const { return m_folder; }
    int countOfChildren() const override;
    ScriptTreeNode *objectInChildrenAtIndex(int index) const override;

    // Loads every script file below folder (sorted by path; links are not followed; the last
    // extension must be exactly "script") and adds it; unreadable files are skipped.
    void scanScripts(const QString &folder);
    bool scriptFolderScanned() const { return m_scanned; }

    static int scriptCategoryFromType(SCRIPT_TYPE type);
    ScriptCategory *categoryForType(SCRIPT_TYPE type) override;
    // Gives a script without a file its own file in the folder, then adds or replaces it in
    // its type's category (made when the slot is empty).
    void addScript(Script *script) override;

    // The file for a script of that name: "/" and NUL become "-", leading dots go, empty
    // gives "unnamed"; "-1", "-2", ... are appended while the group has that file.
    QString fileNameForScriptName(const QString &name) const;

protected:
    ~GlobalScriptGroup() override;

private:
    void ensureScanned() const;

    QString m_folder;
    std::array<NodeRef<DiskScriptCategory>, 6> m_scriptCategories;
    bool m_scanned = false;
};
