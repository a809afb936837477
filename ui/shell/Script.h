// Script: the interface object of one engine script, in the global library (with the file
// it is kept in) or in a grammar's collection (without a file).
//
// Holds one reference to the engine script and is registered, retained, as its wrapper, so
// that a script always leads back to the same object (scriptForHandle). When only the
// engine's hold is left, the wrapper lets go of the script, which ends the pair.
#pragma once
#include <QString>

#include "grammar/NodeRef.h"
#include "scripts.h"
#include "shell/ScriptTreeNode.h"

class Script : public ScriptTreeNode {
    Q_OBJECT
public:
    // A new empty engine script.
    Script();
    // Over an existing engine script (a reference of its own).
    explicit Script(SCRIPT *script);

    // The registered wrapper of script, else a new one; empty (traced) without a script.
    static NodeRef<Script> scriptForHandle(SCRIPT *script);

    SCRIPT *handle() const { return m_script; }
    int32_t uniqueID() const;

    // Reads the script file at path into the engine script; on success path becomes the
    // file name. Failures are traced and answered false.
    bool loadFromFile(const QString &path);
    // Writes the file when the script has changes and a file name; false on a failed write
    // (traced; the old file stays whole).
    bool saveToDisk();
    bool isChanged() const;

    QString fileName() const { return m_fileName; }
    void setFileName(const QString &path) { m_fileName = path; }

    // "unnamed" when it has none. Setting posts "ScriptNameChangedNotification".
    QString name() const override;
    void setName(const QString &name);
    QString source() const;
    void setSource(const QString &source);
    SCRIPT_TYPE type() const;
    void setType(SCRIPT_TYPE type);
    SCRIPT_LANGUAGE language() const;
    void setLanguage(SCRIPT_LANGUAGE language);
    QString description() const;
    void setDescription(const QString &description);

protected:
    ~Script() override;
    void heldOnlyByEngine() override;

private:
    void registerAsWrapper();
    QString text(RC (*query)(SCRIPT *, HSTRING *)) const;
    void setText(RC (*set)(SCRIPT *, HSTRING), const QString &text);

    SCRIPT *m_script = nullptr;
    QString m_fileName;
    bool m_registered = false;
};
