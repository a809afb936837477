/*
 * Reads class documentation XML with libxml2 into ScriptClass and ScriptMethod nodes and offers
 * them as a two-level item model, plus an HTML page for the selected row. The constructor runs
 * fillClassesArray(), which parses the files through scriptClassFromFile() and then rebuilds the
 * model. m_classes owns the nodes; the model's items carry bare pointers to them, which
 * nodeForIndex() reads back for selectionChanged(). The static lookup helpers search direct
 * children and accept a null element, so their calls can be chained. Descriptions read as plain
 * text are HTML-escaped on the way in, while names, types and argument strings are stored as they
 * stand.
 */
#include "shell/ClassBrowserController.h"

#include <QDir>
#include <QFile>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "shell/AppFolders.h"
#include "trace.h"

static const char kSource[] = "ui/shell/ClassBrowserController";

namespace {

// Item data role that holds the address of the node a row stands for.
constexpr int kNodeRole = Qt::UserRole + 1;

bool isElement(const xmlNode *node, const char *name)
{
    return node && node->type == XML_ELEMENT_NODE &&
           xmlStrcmp(node->name, reinterpret_cast<const xmlChar *>(name)) == 0;
}

QString textOf(xmlNode *node)
{
    // libxml2 returns an allocated copy that the caller owns, hence the xmlFree() once the QString
    // has been made.
    xmlChar *content = xmlNodeGetContent(node);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(content)).trimmed();
    xmlFree(content);
    return text;
}

QString xmlOf(xmlNode *node)
{
    xmlBufferPtr buffer = xmlBufferCreate();
    // Level 0 and format 0 write the node without added indentation, so the markup keeps the white
    // space of the file.
    xmlNodeDump(buffer, node->doc, node, 0, 0);
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(xmlBufferContent(buffer)));
    xmlBufferFree(buffer);
    return text;
}

bool hasChild(xmlNode *element, const char *name)
{
    return ClassBrowserController::firstElementWithName(name, element) != nullptr;
}

// The markup inside a para, up to its first section (parameters, return).
QString innerXmlBeforeSections(xmlNode *para)
{
    QString text;
    for (xmlNode *child = para->children; child; child = child->next) {
        if (isElement(child, "simplesect") || isElement(child, "parameterlist"))
            break;
        text += xmlOf(child);
    }
    return text.trimmed();
}

// Every para of element's "detaileddescription" that is not only sections, in order.
QString detailedParas(xmlNode *element, bool asXml)
{
    QStringList paras;
    if (xmlNode *detailed = ClassBrowserController::firstElementWithName("detaileddescription", element))
        for (xmlNode *para = detailed->children; para; para = para->next) {
            if (!isElement(para, "para"))
                continue;
            // The two modes treat sections differently. As XML, a para is cut at its first section
            // and the markup before it is kept. As text, a para that directly holds a section is
            // left out whole, because textOf() would mix the section's words into the description.
            const QString text = asXml ? innerXmlBeforeSections(para)
                                       : (hasChild(para, "simplesect") || hasChild(para, "parameterlist")
                                              ? QString()
                                              : textOf(para).toHtmlEscaped());
            if (!text.isEmpty())
                paras.append(text);
        }
    // The separator closes one paragraph and opens the next; the outermost pair of tags is not
    // added here.
    return paras.join(QStringLiteral("</p><p>"));
}

// Appends the parameter items of all paras to items in document order. *returns keeps its value
// when there is no return section, and the last one found wins when there are several.
void readParameterSections(xmlNode *detailed, QList<xmlNode *> *items, QString *returns)
{
    for (xmlNode *para = detailed ? detailed->children : nullptr; para; para = para->next) {
        if (!isElement(para, "para"))
            continue;
        // One list is read per para: the first that is a direct child.
        if (xmlNode *list = ClassBrowserController::firstElementWithName("parameterlist", para))
            for (xmlNode *item = list->children; item; item = item->next)
                if (isElement(item, "parameteritem"))
                    items->append(item);
        const QString text = ClassBrowserController::simpleSectParaStringOfKind("return", para);
        if (!text.isNull())
            *returns = text.toHtmlEscaped();
    }
}

std::unique_ptr<ScriptMethod> methodFrom(xmlNode *member)
{
    auto method = std::make_unique<ScriptMethod>();
    method->name = ClassBrowserController::firstStringWithName("name", member);
    method->returnType = ClassBrowserController::firstStringWithName("type", member);
    method->arguments = ClassBrowserController::firstStringWithName("argsstring", member);
    if (xmlNode *brief = ClassBrowserController::firstElementWithName("briefdescription", member))
        method->description = ClassBrowserController::firstParaString(brief, false).toHtmlEscaped();
    method->detailedDescription = detailedParas(member, false);
    QList<xmlNode *> items;
    readParameterSections(ClassBrowserController::firstElementWithName("detaileddescription", member),
                          &items, &method->returnDescription);
    // Descriptions are paired with parameters by position, not by name, so they depend on the
    // documentation listing parameters in declaration order. With two parameters and one
    // documented item, the second parameter keeps an empty description.
    int position = 0;
    for (xmlNode *param = member->children; param; param = param->next) {
        if (!isElement(param, "param"))
            continue;
        ScriptMethodParameter parameter;
        parameter.type = ClassBrowserController::firstStringWithName("type", param);
        parameter.name = ClassBrowserController::firstStringWithName("declname", param);
        if (position < items.size())
            if (xmlNode *description = ClassBrowserController::firstElementWithName(
                    "parameterdescription", items[position]))
                parameter.description =
                    ClassBrowserController::firstParaString(description, false).toHtmlEscaped();
        // Counts param elements only; the white space nodes between them were skipped above and
        // must not shift the pairing.
        ++position;
        method->addParameter(parameter);
    }
    return method;
}

} // namespace

ClassBrowserController::ClassBrowserController(const QString &folder, QObject *parent)
    : QObject(parent),
      m_folder(folder.isNull() ? QDir(AppFolders::shareFolder()).filePath(QStringLiteral("classes"))
                               : folder)
{
    // The model is filled before the constructor returns, so a view can be attached at once.
    fillClassesArray();
}

ClassBrowserController::~ClassBrowserController() = default;

xmlNode *ClassBrowserController::firstElementWithName(const char *name, xmlNode *element)
{
    for (xmlNode *child = element ? element->children : nullptr; child; child = child->next)
        if (isElement(child, name))
            return child;
    return nullptr;
}

QString ClassBrowserController::firstStringWithName(const char *name, xmlNode *element)
{
    xmlNode *child = firstElementWithName(name, element);
    // Null means there is no such child, as opposed to a child without text.
    return child ? textOf(child) : QString();
}

QString ClassBrowserController::firstParaString(xmlNode *element, bool asXml)
{
    xmlNode *para = firstElementWithName("para", element);
    if (!para)
        return QString();
    return asXml ? innerXmlBeforeSections(para) : textOf(para);
}

// Looks for a direct simplesect child whose "kind" attribute equals kind and returns the text of
// its first para. The result is null when no section matches or the matching one has no para;
// readParameterSections() relies on that to leave its result alone.
QString ClassBrowserController::simpleSectParaStringOfKind(const char *kind, xmlNode *element)
{
    for (xmlNode *child = element ? element->children : nullptr; child; child = child->next) {
        if (!isElement(child, "simplesect"))
            continue;
        // The attribute value is an allocated copy, and null when the attribute is absent; it is
        // freed before the early return below.
        xmlChar *value = xmlGetProp(child, reinterpret_cast<const xmlChar *>("kind"));
        const bool matches = value && xmlStrcmp(value, reinterpret_cast<const xmlChar *>(kind)) == 0;
        xmlFree(value);
        if (matches)
            return firstParaString(child, false);
    }
    return QString();
}

std::unique_ptr<ScriptClass> ClassBrowserController::scriptClassFromFile(const QString &path)
{
    // The options forbid network access during parsing and silence libxml2's own messages, as a
    // failure is traced below.
    xmlDocPtr document = xmlReadFile(QFile::encodeName(path).constData(), nullptr,
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!document) {
        TraceFatal(nullptr, kSource, __LINE__, "Class file '%s' does not parse",
                   QFile::encodeName(path).constData());
        return nullptr;
    }
    auto scriptClass = std::make_unique<ScriptClass>();
    xmlNode *root = xmlDocGetRootElement(document);
    // A file that parses but has no compounddef still yields a class, with an empty name. With
    // several, the name and detailed description come from the last one, while the methods of all
    // of them add up.
    for (xmlNode *compound = root ? root->children : nullptr; compound; compound = compound->next) {
        if (!isElement(compound, "compounddef"))
            continue;
        scriptClass->name = firstStringWithName("compoundname", compound);
        if (xmlNode *brief = firstElementWithName("briefdescription", compound))
            scriptClass->description = firstParaString(brief, false).toHtmlEscaped();
        scriptClass->detailedDescription = detailedParas(compound, true);
        for (xmlNode *section = compound->children; section; section = section->next) {
            if (!isElement(section, "sectiondef"))
                continue;
            // The kind of a memberdef is not looked at: each one becomes a method, whichever
            // section it is in.
            for (xmlNode *member = section->children; member; member = member->next)
                if (isElement(member, "memberdef"))
                    scriptClass->addMethod(methodFrom(member));
        }
    }
    // The nodes hold QString copies, so nothing refers to the tree once it is freed. No xmlNode
    // pointer may be kept beyond this call.
    xmlFreeDoc(document);
    return scriptClass;
}

void ClassBrowserController::fillClassesArray()
{
    // The model's items point at the nodes destroyed here, so fillModel() has to run before the
    // model is read again.
    m_classes.clear();
    // Sorting by file name fixes the order of the classes in the outline.
    const QStringList files =
        QDir(m_folder).entryList({QStringLiteral("class_*.xml")}, QDir::Files, QDir::Name);
    for (const QString &file : files)
        if (auto scriptClass = scriptClassFromFile(QDir(m_folder).filePath(file)))
            m_classes.push_back(std::move(scriptClass));
    fillModel();
}

void ClassBrowserController::fillModel()
{
    m_model.clear();
    auto itemFor = [](const ScriptBrowserNode *node) {
        auto *item = new QStandardItem(node->displayName());
        item->setEditable(false);
        item->setToolTip(node->description);
        // The pointer is stored as const void * converted from ScriptBrowserNode, and
        // nodeForIndex() must ask for exactly these two types. Storing a ScriptClass or
        // ScriptMethod address directly could give a wrong base pointer on the way back.
        item->setData(QVariant::fromValue(static_cast<const void *>(node)), kNodeRole);
        return item;
    };
    for (const auto &scriptClass : m_classes) {
        QStandardItem *row = itemFor(scriptClass.get());
        for (const ScriptBrowserNode *method : scriptClass->children())
            row->appendRow(itemFor(method));
        // The model takes ownership of the row and the method items below it; clear() above
        // deletes them, but not the nodes.
        m_model.appendRow(row);
    }
}

const ScriptBrowserNode *ClassBrowserController::nodeForIndex(const QModelIndex &index)
{
    // An invalid index yields an empty QVariant, which converts to a null pointer.
    return static_cast<const ScriptBrowserNode *>(index.data(kNodeRole).value<const void *>());
}

void ClassBrowserController::windowDidLoad()
{
    m_text = ScriptBrowserNode::defaultText();
    emit loadHtmlString(m_text);
}

void ClassBrowserController::selectionChanged(const QModelIndex &index)
{
    const ScriptBrowserNode *node = nodeForIndex(index);
    // Without a node the current page and m_text stay as they are.
    if (!node)
        return;
    m_text = node->verboseHTMLText();
    emit loadHtmlString(m_text);
}
