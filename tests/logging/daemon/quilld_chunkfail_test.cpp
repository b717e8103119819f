// A pushed file whose chunk cannot be written is given up whole: into a
// 4 KiB file system a 10,000-byte file fails at its third chunk; the part
// written is removed, its later chunks are dropped (they would start the
// file again with only its end), one error line names it, and the next
// file is received as usual.

#include "HostNs.h"
#include "QuilldChild.h"
#include "ScratchRoot.h"
#include "quilld_link_rig.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

using qorntest::QuilldChild;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;
using quilldlink::push;
using quilldlink::pushMarker;

namespace {

// The simulator's file of n bytes: byte i is i mod 251.
std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i % 251);
    return s;
}

} // namespace

TEST(QuilldChunkFail, AFileThatCannotBeWrittenIsGivenUpWhole)
{
    runInNetnsResolving([] {
        ScratchRoot root;
        const std::string small = root.at("/opt/ufra/data/small");
        ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
        // Private to this test's mount namespace.
        ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=4k"), 0) << std::strerror(errno);
        QuilldChild d(root);
        ASSERT_TRUE(quilldlink::startRegistered(d)) << d.debugLog();

        ASSERT_TRUE(push(d, "file path=/opt/ufra/data/small/big.bin size=10000"));
        ASSERT_TRUE(pushMarker(d, 1));
        EXPECT_FALSE(qorntest::fileExists(small + "/big.bin")) << "no partial file is left";
        const std::string log = d.debugLog();
        EXPECT_EQ(qorntest::countOccurrences(log, "ERROR. remote_receiver_thr - writing /opt/ufra/data/small/big.bin "
                                                  "failed, errno 28 - No space left on device: the partial "
                                                  "file is removed, its later chunks are dropped\n"),
                  1u)
            << log;
        EXPECT_EQ(qorntest::countOccurrences(log, "ERROR."), 1u) << log;
        EXPECT_EQ(qorntest::countOccurrences(log, "remote_receiver_thr = filename /opt/ufra/data/small/big.bin"),
                  1u)
            << "the file is not started again\n" << log;

        // The next file is received whole.
        ASSERT_TRUE(push(d, "file path=/opt/ufra/data/small/next.bin size=3000"));
        ASSERT_TRUE(pushMarker(d, 2));
        EXPECT_EQ(qorntest::readFile(small + "/next.bin"), pattern(3000));
        EXPECT_FALSE(qorntest::fileExists(small + "/big.bin"));
        umount2(small.c_str(), MNT_DETACH);
    });
}
