// The block copy of a byte view into a file: bytes across block and piece boundaries (checked
// with cmp), the percents it reports, and a cancel before and between blocks.
#include "file/ViewBlockCopy.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>

#include "difftest.h"
#include "shell/EngineHandle.h"
#include "tempfolder.h"

namespace {

// Bytes 0, 1, 2, ... wrapping at 251, so that no block repeats the one before.
std::string pattern(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t k = 0; k < length; ++k)
        bytes[k] = char(k % 251);
    return bytes;
}

struct Copy {
    RC rc = 0;
    std::vector<int> percents;
    uintmax_t written = 0;
};

// Copies the whole of array into path; cancelAt stops the copy once that percent is reported.
Copy copyInto(BYTEARRAY *array, const std::string &path, bool cancelFirst, int cancelAt = -1)
{
    EngineHandle<BYTEVIEW *, ByteViewDestroy> view;
    EngineHandle<GIO *, GioDestroy> stream;
    EXPECT_EQ(ByteViewCreate(view.out(), array), 0);
    EXPECT_EQ(GioCreateFile(stream.out()), 0);
    EXPECT_EQ(GioOpenFile(stream.get(), GIO_OPEN_WRITE | GIO_OPEN_CREATE, path.c_str()), 0);
    std::atomic<bool> cancel{cancelFirst};
    Copy copy;
    copy.rc = copyViewInBlocks(view.get(), stream.get(), cancel, [&](int percent) {
        copy.percents.push_back(percent);
        if (percent == cancelAt)
            cancel = true;
    });
    stream.reset();
    copy.written = std::filesystem::file_size(path);
    return copy;
}

TEST(ViewBlockCopy, CopiesEveryByteAcrossBlocksAndPieces)
{
    TempFolder folder;
    const size_t kBlock = 256 << 10;
    // A file of three blocks and a bit, with bytes inserted in memory across the first boundary.
    const std::string base = pattern(3 * kBlock + 17);
    TestArray array(folder.write("source.bin", base));
    const std::string inserted(1000, 'x');
    ASSERT_EQ(ByteArrayInsertBytes(array.get(), kBlock - 10,
                                   reinterpret_cast<const BYTE *>(inserted.data()), inserted.size()),
              0);
    std::string expected = base;
    expected.insert(kBlock - 10, inserted);
    const std::string expectedPath = folder.write("expected.bin", expected);

    const Copy whole = copyInto(array.get(), folder.file("copy.bin"), false);
    EXPECT_EQ(whole.rc, 0);
    EXPECT_EQ(QProcess::execute(QStringLiteral("cmp"),
                                {QString::fromStdString(folder.file("copy.bin")),
                                 QString::fromStdString(expectedPath)}),
              0);
    EXPECT_EQ(whole.percents, (std::vector<int>{33, 66, 99, 100}));

    const Copy before = copyInto(array.get(), folder.file("none.bin"), true);
    EXPECT_EQ(before.rc, RC_CANCELED);
    EXPECT_TRUE(before.percents.empty());
    EXPECT_EQ(before.written, 0u);

    const Copy between = copyInto(array.get(), folder.file("part.bin"), false, 66);
    EXPECT_EQ(between.rc, RC_CANCELED);
    EXPECT_EQ(between.percents, (std::vector<int>{33, 66}));
    EXPECT_EQ(between.written, 2 * kBlock);
}

} // namespace
