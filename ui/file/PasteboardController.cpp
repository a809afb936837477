/*
 * A copy is published lazily: setByteArrayForPasteboard keeps the array in m_array, enters the
 * controller in a registry under a new key and puts a mime object on the clipboard, and
 * provideDataForType builds a form from the held array when it is asked for one. A paste goes the
 * other way: pasteSource looks for an array of this run, through the mime object or through the
 * key in the private payload, and falls back to raw bytes and then text. m_array, m_key and the
 * registry entry belong together, and destroyByteArray clears all three. The registry is a plain
 * map without a lock.
 */
#include "file/PasteboardController.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QUuid>

#include <cmath>
#include <functional>
#include <map>

#include "file/ByteArrayMimeData.h"
#include "file/ByteArrayWrapper.h"
#include "file/StringFactory.h"
#include "shell/HexStringFormatter.h"
#include "shell/Settings.h"
#include "strutil.h"

static const char kSource[] = "ui/file/PasteboardController";

const char PasteboardController::kByteArrayType[] = "application/x-bytearraywrapper";
const char PasteboardController::kFileContentsType[] = "application/octet-stream";
const char PasteboardController::kStringType[] = "text/plain";

namespace {

constexpr qsizetype kMaxPayloadSize = 1024;
constexpr double kMaxKey = 9007199254740992.0; // 2^53: every key below is exact in JSON

// The arrays that this run's controllers hold for the clipboard, by their key.
std::map<uint64_t, PasteboardController *> &registry()
{
    static std::map<uint64_t, PasteboardController *> controllers;
    return controllers;
}

// Keys start at 1 and are not reused within a run, so 0 in m_key can mean "not registered" and an
// old payload cannot reach an array copied later.
uint64_t nextKey()
{
    static uint64_t key = 0;
    return ++key;
}

// Calls use with the first count bytes of array; false (traced) when they cannot be read.
bool withBytes(BYTEARRAY *array, uint64_t count, const std::function<void(const BYTE *, size_t)> &use)
{
    // The bytes handed to use belong to this view, which lives only until the function returns, so
    // a callback must copy what it wants to keep.
    EngineHandle<BYTEVIEW *, ByteViewDestroy> view;
    const BYTEARRAYRANGE range = {0, count};
    const BYTE *bytes = nullptr;
    RC rc = ByteViewCreate(view.out(), array);
    // An empty range is not accessed: use still runs, with a null pointer and length 0, and
    // withBytes returns true. Callbacks must therefore not read through the pointer before looking
    // at the length.
    if (!rc && count > 0)
        rc = ByteViewAccess(view.get(), &range, &bytes);
    if (rc) {
        TRACE_RC(rc);
        return false;
    }
    use(bytes, size_t(count));
    return true;
}

uint64_t lengthOf(BYTEARRAY *array)
{
    // The length starts at 0, so a failed query that leaves it alone reads as an empty array;
    // callers get no other sign of the failure.
    BYTEARRAYLENGTH length = 0;
    if (RC rc = ByteArrayQueryLength(array, &length))
        TRACE_RC(rc);
    return length;
}

struct Payload {
    uint64_t key;
    QString encoding, startID;
};

// A payload of exactly the three keys with values of their types; anything else is nothing.
std::optional<Payload> parsePayload(const QByteArray &json)
{
    // The clipboard can be filled by other programs, so an oversized payload is turned down before
    // any parsing.
    if (json.size() > kMaxPayloadSize)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue key = object.value(QLatin1String("ByteArray"));
    const QJsonValue encoding = object.value(QLatin1String("Encoding"));
    const QJsonValue startID = object.value(QLatin1String("StartID"));
    // With the size fixed at 3 and each of the three values checked for its type, an extra or
    // missing member rejects the payload. A missing one reads as undefined and fails its type
    // check.
    if (object.size() != 3 || !key.isDouble() || !encoding.isString() || !startID.isString())
        return std::nullopt;
    const double number = key.toDouble();
    // The range test is written as a negation so that a value that is not a number fails it too,
    // and it comes before the cast to uint64_t. A key of 7 passes; 0, 2.5 and 2^53 do not.
    if (!(number >= 1 && number < kMaxKey) || std::floor(number) != number)
        return std::nullopt;
    return Payload{uint64_t(number), encoding.toString(), startID.toString()};
}

} // namespace

PasteboardController::PasteboardController(QObject *parent)
    : QObject(parent), m_stringFactory(&StringFactory::shared()),
      m_windowForSheet(qobject_cast<QWidget *>(parent))
{
}

PasteboardController::~PasteboardController()
{
    // The registry holds a bare pointer to this controller, so the entry must be gone before the
    // object is.
    destroyByteArray();
}

QString PasteboardController::startID()
{
    // One value serves all controllers of the run, which is what lets one view recognise a payload
    // written by another.
    static const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return id;
}

QStringList PasteboardController::pasteboardTypes()
{
    return {QLatin1String(kByteArrayType), QLatin1String(kFileContentsType),
            QLatin1String(kStringType)};
}

void PasteboardController::setStringFactory(StringFactory *factory)
{
    // A null factory selects the shared one, so m_stringFactory can be used without a null check.
    m_stringFactory = factory ? factory : &StringFactory::shared();
}

BYTEARRAY *PasteboardController::byteArray() const
{
    return m_array ? m_array->byteArray() : nullptr;
}

void PasteboardController::setByteArrayForPasteboard(BYTEARRAY *array, const QString &encoding,
                                                     int textRepresentation)
{
    // The former array and its key go first, so a controller has at most one registry entry.
    destroyByteArray();
    m_array = std::make_unique<ByteArrayWrapper>(array);
    // Without an array the copy ends here: the clipboard is not touched, and what this controller
    // held before has already been let go.
    if (!m_array->byteArray()) {
        m_array.reset();
        return;
    }
    m_key = nextKey();
    registry()[m_key] = this;
    m_encoding = encoding;
    m_textRepresentation = textRepresentation;
    auto *mimeData = new ByteArrayMimeData(this);
    // This is set before the clipboard is called, because replacing the clipboard's contents may
    // drop this controller's previous mime object. A pasteboardChangedOwner call for that old
    // object then fails to match and leaves the new array alone.
    m_mimeData = mimeData;
    QGuiApplication::clipboard()->setMimeData(mimeData, QClipboard::Clipboard);
    // Decided now: the clipboard's requests are answered at once, without asking anyone.
    if (byteArrayLength() > m_sizeLimit)
        askAboutSizeLimit();
}

QStringList PasteboardController::offeredTypes() const
{
    if (!m_array)
        return {};
    // A length equal to the limit still offers all forms. With the default of 0x3200000, 52428800
    // bytes are offered in full and one byte more leaves only the private form.
    if (byteArrayLength() > m_sizeLimit)
        return {QLatin1String(kByteArrayType)};
    return pasteboardTypes();
}

QVariant PasteboardController::provideDataForType(const QString &type) const
{
    // Checking against offeredTypes keeps the size limit in force here too: a request for text or
    // raw bytes of an array above it gets an invalid value, not a truncated one.
    if (!offeredTypes().contains(type))
        return {};
    if (type == QLatin1String(kByteArrayType))
        return privatePayload();
    if (type == QLatin1String(kStringType))
        return textForm();
    const std::optional<QByteArray> bytes = data();
    return bytes ? QVariant(*bytes) : QVariant();
}

QByteArray PasteboardController::privatePayload() const
{
    // JSON numbers are doubles, hence the cast; parsePayload accepts only keys small enough to
    // come back unchanged.
    const QJsonObject payload = {{QLatin1String("ByteArray"), double(m_key)},
                                 {QLatin1String("Encoding"), m_encoding},
                                 {QLatin1String("StartID"), startID()}};
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

void PasteboardController::pasteboardChangedOwner(const QMimeData *mimeData)
{
    // A late notice about an earlier mime object must not release the array of a newer copy.
    if (mimeData != m_mimeData)
        return;
    m_mimeData = nullptr;
    destroyByteArray();
}

void PasteboardController::destroyByteArray()
{
    // Safe to repeat: a key of 0 means there is no entry to erase, and resetting an empty m_array
    // does nothing. The mime object may still be on the clipboard afterwards; offeredTypes is then
    // empty.
    if (m_key)
        registry().erase(m_key);
    m_key = 0;
    m_array.reset();
}

int64_t PasteboardController::byteArrayLength() const
{
    return m_array ? int64_t(lengthOf(m_array->byteArray())) : 0;
}

std::optional<QByteArray> PasteboardController::data() const
{
    if (!m_array)
        return std::nullopt;
    QByteArray bytes;
    // The limit is signed, so the comparison is made on int64_t before the conversion to an
    // unsigned count.
    const uint64_t count = uint64_t(std::min(byteArrayLength(), m_sizeLimit));
    if (!withBytes(m_array->byteArray(), count, [&bytes](const BYTE *data, size_t length) {
            bytes = QByteArray(reinterpret_cast<const char *>(data), qsizetype(length));
        }))
        return std::nullopt;
    return bytes;
}

std::optional<QString> PasteboardController::string() const
{
    const QVariant text = textForm();
    // An invalid variant means failure, while a valid empty one becomes an empty string, so
    // callers can tell an empty array from one that could not be read or decoded.
    return text.isValid() ? std::optional<QString>(text.toString()) : std::nullopt;
}

QVariant PasteboardController::textForm() const
{
    if (!m_array)
        return {};
    if (m_textRepresentation != HexDigits && m_textRepresentation != EncodedText) {
        QApplication::beep();
        TraceFatal(nullptr, kSource, __LINE__, "Unknown string representation for clipboard: '%d'",
                   m_textRepresentation);
        return {};
    }
    const Settings *settings = Settings::shared();
    // Without a settings object the digits are written without spaces.
    const bool spaces =
        settings && settings->value(QStringLiteral("ClipboardInsertSpaces")).toBool();
    QVariant text;
    const uint64_t count = uint64_t(std::min(byteArrayLength(), m_sizeLimit));
    // The result of withBytes is not needed: on a failed read the callback does not run and text
    // stays invalid, as it does when decoding fails. An empty array in text form gets an empty
    // QString, which is valid.
    withBytes(m_array->byteArray(), count, [&](const BYTE *bytes, size_t length) {
        if (m_textRepresentation == HexDigits)
            text = HexStringFormatter::asciiForBytes(bytes, length, spaces);
        else if (length == 0)
            text = QString();
        else if (const std::optional<QString> decoded =
                     m_stringFactory->stringFromBytes(bytes, length, m_encoding, false))
            text = *decoded;
    });
    return text;
}

void PasteboardController::askAboutSizeLimit()
{
    auto *alert = new QMessageBox(
        QMessageBox::Warning, QString(),
        tr("Do you really want to pass %1 bytes to the clipboard?").arg(byteArrayLength()),
        QMessageBox::NoButton, m_windowForSheet ? m_windowForSheet->window() : nullptr);
    alert->setInformativeText(tr("The size limit can be set in the preferences window."));
    // Every button only closes the alert: the text form stays out whichever is pressed.
    alert->addButton(tr("OK"), QMessageBox::AcceptRole);
    alert->addButton(tr("No"), QMessageBox::RejectRole);
    alert->addButton(tr("Truncate"), QMessageBox::DestructiveRole);
    // open() returns at once, so the alert outlives this function and has to delete itself when
    // closed.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

const QMimeData *PasteboardController::clipboardMimeData() const
{
    return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
}

bool PasteboardController::pasteboardHasUsableType() const
{
    const QMimeData *mimeData = clipboardMimeData();
    if (!mimeData)
        return false;
    const QStringList formats = mimeData->formats();
    for (const QString &type : pasteboardTypes())
        if (formats.contains(type))
            return true;
    return false;
}

bool PasteboardController::pasteboardHasByteArray() const
{
    const QMimeData *mimeData = clipboardMimeData();
    return mimeData && mimeData->hasFormat(QLatin1String(kByteArrayType));
}

bool PasteboardController::pasteboardHasFileContents() const
{
    const QMimeData *mimeData = clipboardMimeData();
    return mimeData && mimeData->hasFormat(QLatin1String(kFileContentsType));
}

bool PasteboardController::pasteboardHasString() const
{
    const QMimeData *mimeData = clipboardMimeData();
    return mimeData && mimeData->hasFormat(QLatin1String(kStringType));
}

PasteboardController::ArrayHandle PasteboardController::pasteboardByteArray(QString *encoding) const
{
    const QMimeData *mimeData = clipboardMimeData();
    const PasteboardController *holder = nullptr;
    // The clipboard may hand back the very object that was set, and then its controller is known
    // directly. Otherwise only the formats and bytes are there, and the payload's key has to lead
    // to the controller.
    if (const auto *ours = qobject_cast<const ByteArrayMimeData *>(mimeData)) {
        holder = ours->controller();
    } else if (mimeData && mimeData->hasFormat(QLatin1String(kByteArrayType))) {
        const std::optional<Payload> payload =
            parsePayload(mimeData->data(QLatin1String(kByteArrayType)));
        // Each run counts its keys from 1, so a key from another run could name an unrelated array
        // here; the run's identifier rules that out.
        if (payload && payload->startID == startID()) {
            const auto found = registry().find(payload->key);
            if (found != registry().end())
                holder = found->second;
        }
    }
    ArrayHandle array;
    if (!holder || !holder->byteArray())
        return array;
    // The caller gets a reference of its own, so the array stays usable when the holder lets go of
    // it during or after the paste. The encoding is written only on success.
    if (RC rc = ByteArrayCreateReference(array.out(), holder->byteArray())) {
        TRACE_RC(rc);
        return array;
    }
    *encoding = holder->m_encoding;
    return array;
}

QByteArray PasteboardController::pasteboardData() const
{
    const QMimeData *mimeData = clipboardMimeData();
    return mimeData ? mimeData->data(QLatin1String(kFileContentsType)) : QByteArray();
}

QString PasteboardController::pasteboardString() const
{
    const QMimeData *mimeData = clipboardMimeData();
    return mimeData ? mimeData->text() : QString();
}

std::optional<QByteArray> PasteboardController::convertedBytes(BYTEARRAY *array,
                                                               const QString &from,
                                                               const QString &to) const
{
    const QByteArray source = from.toLatin1(), target = to.toLatin1();
    std::optional<QByteArray> converted;
    // The whole array is converted, whatever the size limit says.
    withBytes(array, lengthOf(array), [&](const BYTE *bytes, size_t length) {
        const BYTEBUFFER input = {length, length, 1, 0, const_cast<BYTE *>(bytes)};
        BYTEBUFFER output = {};
        ByteBufferInit(&output);
        if (RC rc = StringFactoryConvertCharBufferToCharBuffer(
                m_stringFactory->handle(), target.constData(), &output, source.constData(), &input))
            TRACE_RC(rc);
        else
            converted = QByteArray(reinterpret_cast<const char *>(output.pEntries),
                                   qsizetype(output.cUsedEntries));
        // The output buffer is freed after a failure as well; on success its contents have been
        // copied into converted by then.
        ByteBufferFree(&output);
    });
    return converted;
}

std::optional<PasteboardController::PasteSource>
PasteboardController::pasteSource(bool textColumn, const QString &encoding) const
{
    PasteSource source;
    QString arrayEncoding;
    source.array = pasteboardByteArray(&arrayEncoding);
    if (source.array) {
        // Only text needs conversion. In the hex column the bytes themselves are meant, so the
        // array is passed on by reference even when the code pages differ.
        if (textColumn && arrayEncoding != encoding) {
            std::optional<QByteArray> bytes =
                convertedBytes(source.array.get(), arrayEncoding, encoding);
            // A failed conversion ends the paste instead of falling back to another form, which
            // could insert different bytes.
            if (!bytes)
                return std::nullopt;
            // Only one of array and bytes may be filled, as a set array takes precedence. The
            // count is taken anew because conversion can change the length.
            source.array.reset();
            source.bytes = std::move(*bytes);
            source.count = uint64_t(source.bytes.size());
        } else {
            source.count = lengthOf(source.array.get());
        }
        return source;
    }
    // This is also reached when the private form is present but comes from another run or its
    // array is gone.
    if (pasteboardHasFileContents()) {
        source.bytes = pasteboardData();
    } else if (pasteboardHasString()) {
        const QString text = pasteboardString();
        // The column decides what the digits mean: "4865" gives the two bytes 0x48 0x65 in the hex
        // column, but four encoded characters in the text column.
        if (!textColumn && StringFactory::isHexString(text)) {
            source.bytes = StringFactory::dataFromHex(text);
        } else {
            std::optional<QByteArray> bytes = m_stringFactory->dataFromString(text, encoding);
            if (!bytes)
                return std::nullopt;
            source.bytes = std::move(*bytes);
        }
    } else {
        return std::nullopt;
    }
    source.count = uint64_t(source.bytes.size());
    return source;
}

PasteboardController::PastePlan PasteboardController::planPaste(
    std::optional<BYTEARRAYRANGE> selection, uint64_t caret, uint64_t count, uint64_t arrayLength)
{
    if (!selection)
        return {std::min(caret, arrayLength), 0};
    // The position is cut to the array's length first, so that the subtraction below cannot wrap
    // around.
    const uint64_t position = std::min(selection->Pos, arrayLength);
    // A selection of one byte acts as an overwriting cursor. At position 10 of 15 bytes, pasting 8
    // removes the last 5; with a selection of 4 bytes there, exactly 4 are removed whatever is
    // pasted.
    const uint64_t wanted = selection->Length >= 2 ? selection->Length : count;
    return {position, std::min(wanted, arrayLength - position)};
}
