// Base64: the standard's vectors, the decoding rules, and random data against Python's codec.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRandomGenerator>

#include "shell/Base64.h"

namespace {

TEST(Base64, EncodesTheStandardVectors)
{
    // The lengths 0 to 6 cover each remainder of 3 twice or more: "f" leaves one byte and needs
    // two "=", "fo" leaves two and needs one.
    const std::pair<const char *, const char *> vectors[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto &[data, text] : vectors) {
        EXPECT_EQ(Base64::encode(QByteArray(data)), QString::fromLatin1(text)) << data;
        EXPECT_EQ(Base64::decode(QString::fromLatin1(text)), QByteArray(data)) << text;
    }
    // The bits of ff fe split into 63, 63 and 56, that is "/", "/" and "4", so this reaches the
    // end of the alphabet, which the ASCII vectors do not.
    EXPECT_EQ(Base64::encode(QByteArray("\xff\xfe", 2)), QStringLiteral("//4="));
}

TEST(Base64, DecodingSkipsWhiteSpaceAndPaddingAndRefusesTheRest)
{
    // Every "=" is dropped before grouping, so "Zg==Zm8=" is read as "ZgZm8": five characters,
    // whose last carries 6 bits and cannot make a byte. "Zm8" has 18 bits, enough for two bytes.
    // An empty text decodes to empty data, whereas a null one gives no value.
    const struct {
        const char *name;
        QString text;
        std::optional<QByteArray> data;
    } cases[] = {
        {"line breaks and spaces", QStringLiteral("Zm9v\r\nYm F\ty"), QByteArray("foobar")},
        {"padding inside", QStringLiteral("Zm9v=Ym==Fy"), QByteArray("foobar")},
        {"groups joined once = is skipped", QStringLiteral("Zg==Zm8="), std::nullopt},
        {"no padding", QStringLiteral("Zm8"), QByteArray("fo")},
        {"outside the alphabet", QStringLiteral("Zm9v*"), std::nullopt},
        {"url-safe letter", QStringLiteral("Zm-v"), std::nullopt},
        {"non-Latin unit", QStringLiteral("Zm9\u00e9"), std::nullopt},
        {"single last character", QStringLiteral("Zm9vY"), std::nullopt},
        {"empty", QStringLiteral(""), QByteArray()},
        {"null", QString(), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Base64::decode(c.text), c.data) << c.name;
}

TEST(Base64, AgreesWithPythonOnRandomData)
{
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator random(7);
    // Divided by 3, these lengths leave 1, 2, 0, 0, 1 and 2, so each padding form occurs at a
    // short and a longer length.
    for (int length : {1, 2, 3, 57, 1000, 4097}) {
        QByteArray data(length, Qt::Uninitialized);
        for (char &c : data)
            c = char(random.bounded(256));
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3.11"),
                     {QStringLiteral("-c"), QStringLiteral("import base64, sys; sys.stdout.write("
                                                           "base64.b64encode(sys.stdin.buffer.read()).decode())")});
        ASSERT_TRUE(python.waitForStarted());
        python.write(data);
        // Python's read() returns only at end of input; without this the process would wait on and
        // waitForFinished() would fail.
        python.closeWriteChannel();
        ASSERT_TRUE(python.waitForFinished());
        const QString expected = QString::fromLatin1(python.readAllStandardOutput());
        EXPECT_EQ(Base64::encode(data), expected) << length;
        EXPECT_EQ(Base64::decode(expected), data) << length;
    }
}

} // namespace
