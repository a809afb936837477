// Binary-template engines: module scripts, loading through the inner Python engine, running.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "dvscript.h"
#include "pythonengine.h"
#include "scripts.h"
#include "tempfolder.h"

namespace
{

// Runs binary-template engines from module set-up to evaluation and checks the return codes and
// the log text that come back. makeEngine sets up a module, with or without a folder path, and
// creates the engine; makeTemplate builds the script a test then loads; logged joins the messages
// the base fixture collected. The three handles are fixture members that TearDown releases, so a
// test calls each helper once: a second call would overwrite a handle that still needs its
// release. Most tests expect a load to fail and tell the causes apart by code or by log text.
class BinaryTemplateEngine : public PythonEngineTest
{
protected:
    void TearDown() override
    {
        // The engine goes before its module, and both before the script and the base fixture. The
        // null checks cover a test that stopped before a handle was set.
        if (templateEngine != nullptr) {
            EXPECT_EQ(ScriptEngineDestroy(templateEngine), 0);
        }
        if (module != nullptr) {
            EXPECT_EQ(ScriptEngineTerminate(module), 0);
        }
        if (script != nullptr)
            ScriptDestroy(script);
        PythonEngineTest::TearDown();
    }

    // Sets up the binary-template module for home (null: without a path) and makes an engine.
    void makeEngine(const char *home)
    {
        HSTRING path = nullptr;
        if (home != nullptr) {
            ASSERT_EQ(StringCreateFromUtf8String(&path, nullptr, home), 0);
        }
        ASSERT_EQ(ScriptEngineInit(&module, SCRIPT_ENGINE_HOST_APPLICATION, 4, nullptr, path), 0);
        if (path != nullptr)
            StringDestroy(path);
        ASSERT_EQ(ScriptEngineCreate(&templateEngine, 1, nullptr, 4, source, nullptr), 0);
    }

    // A binary-template script with source (null: none).
    SCRIPT *makeTemplate(const char *text)
    {
        EXPECT_EQ(ScriptCreate(&script), 0);
        EXPECT_EQ(ScriptSetLanguage(script, SCRIPT_LANGUAGE_BINARY_TEMPLATE), 0);
        if (text != nullptr) {
            // Inside this block the name hides the fixture's source, the log source that
            // makeEngine hands to the engine.
            HSTRING source = nullptr;
            EXPECT_EQ(StringCreateFromUtf8String(&source, nullptr, text), 0);
            EXPECT_EQ(ScriptSetSource(script, source), 0);
            StringDestroy(source);
        }
        return script;
    }

    // Everything logged so far, one text.
    std::string logged() const
    {
        std::string all;
        for (const LoggedMessage &m : messages)
            all += m.tag + " " + m.text + "\n";
        return all;
    }

    HSCRIPTENGINE_MODULE module = nullptr;
    SCRIPTENGINE *templateEngine = nullptr;
    SCRIPT *script = nullptr;
};

TEST_F(BinaryTemplateEngine, LoadRunsTheGlueWithTheArchiveOnThePath)
{
    makeEngine(QUILVAR_BINTEMP_FOLDER);
    // The archive's packages import; the glue then needs the mapper the parse sets.
    EXPECT_EQ(ScriptEngineLoad(templateEngine, makeTemplate("uchar b;")), RC_EXECUTE_PYTHON);
    const std::string text = logged();
    // The return code alone does not tell how far the glue got. A missing name shows that it ran
    // past its imports, and the absent ModuleNotFoundError that the archive was found.
    EXPECT_NE(text.find("PYT"), std::string::npos) << text;
    EXPECT_NE(text.find("name 'currentMapper' is not defined"), std::string::npos) << text;
    EXPECT_EQ(text.find("ModuleNotFoundError"), std::string::npos) << text;
}

TEST_F(BinaryTemplateEngine, CancelReachesTheInnerEngine)
{
    makeEngine(QUILVAR_BINTEMP_FOLDER);
    SCRIPT *layout = makeTemplate("uchar b;");
    // The cancel is set before the load starts and lasts until it is cleared, so the same script
    // can be loaded twice with different outcomes.
    ASSERT_EQ(ScriptEngineSetCanceled(templateEngine, true), 0);
    EXPECT_EQ(ScriptEngineLoad(templateEngine, layout), RC_CANCELED);
    ASSERT_EQ(ScriptEngineSetCanceled(templateEngine, false), 0);
    EXPECT_EQ(ScriptEngineLoad(templateEngine, layout), RC_EXECUTE_PYTHON)
        << "runs again, up to the missing mapper";
}

TEST_F(BinaryTemplateEngine, ArchivePathIsTakenLiterally)
{
    // A folder whose name would end a quoted path still holds the archive the glue imports.
    TempFolder folder;
    const std::string home = folder.file("it's \\ here");
    std::filesystem::create_directory(home);
    std::filesystem::copy_file(std::string(QUILVAR_BINTEMP_FOLDER) + "/BinTemp.zip",
                               home + "/BinTemp.zip");
    makeEngine(home.c_str());
    EXPECT_EQ(ScriptEngineLoad(templateEngine, makeTemplate("uchar b;")), RC_EXECUTE_PYTHON);
    const std::string text = logged();
    EXPECT_EQ(text.find("SyntaxError"), std::string::npos) << text;
    EXPECT_EQ(text.find("ModuleNotFoundError"), std::string::npos) << text;
    EXPECT_NE(text.find("currentMapper"), std::string::npos) << text;
}

TEST_F(BinaryTemplateEngine, MissingArchiveFailsAtTheGluesImports)
{
    TempFolder folder;
    // The folder exists but is empty, so set-up succeeds and the lack shows first when the glue
    // imports.
    makeEngine(folder.path().c_str());
    EXPECT_EQ(ScriptEngineLoad(templateEngine, makeTemplate("uchar b;")), RC_EXECUTE_PYTHON);
    EXPECT_NE(logged().find("No module named 'pfp'"), std::string::npos) << logged();
}

TEST_F(BinaryTemplateEngine, ModuleWithoutPathCannotLoad)
{
    makeEngine(nullptr);
    EXPECT_EQ(ScriptEngineLoad(templateEngine, makeTemplate("uchar b;")), RC_INVALID_CONTEXT);
}

TEST_F(BinaryTemplateEngine, RunWithoutTemplateIsRefused)
{
    makeEngine(nullptr);
    EXPECT_EQ(ScriptEngineLoad(templateEngine, makeTemplate(nullptr)), RC_INVALID_CONTEXT);
    // Nothing was loaded, so there is no template to evaluate, and this has a code other than the
    // failed load's.
    EXPECT_EQ(ScriptEngineEvaluate(templateEngine), RC_INVALID_PARAMETER);
}

TEST_F(BinaryTemplateEngine, OtherOperationsDoNothing)
{
    makeEngine(nullptr);
    HSTRING name = nullptr;
    ASSERT_EQ(StringCreateFromUtf8String(&name, nullptr, "parseBinaryTemplate"), 0);
    // Starts as true so that the false below proves that the query wrote its answer.
    bool exists = true;
    EXPECT_EQ(ScriptEngineQueryMethodExists(templateEngine, name, &exists), 0);
    EXPECT_FALSE(exists);
    EXPECT_EQ(ScriptEngineCallMethod(templateEngine, nullptr, name, nullptr), 0);
    EXPECT_EQ(ScriptEngineSetInt64(templateEngine, nullptr, name, 5), 0);
    DYNAMIC_ARRAY *values = nullptr;
    EXPECT_EQ(ScriptEngineQueryReturnedValues(templateEngine, &values), 0);
    // Success with a null array means no values; a caller has to check the pointer as well as the
    // code.
    EXPECT_EQ(values, nullptr);
    StringDestroy(name);
}

} // namespace
