// "QUILLD_SET_DEBUG_FZ" that is no positive number is ignored with one
// error line: the debug log keeps its default limit and stays in place over
// the configuration passes.

#include "HostNs.h"
#include "QuilldChild.h"
#include "ScratchRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using qorntest::QuilldChild;
using qorntest::runInNetnsResolving;
using qorntest::ScratchRoot;

namespace {

const char* debug_fz = nullptr;

void setDebugFz() { setenv("QUILLD_SET_DEBUG_FZ", debug_fz, 1); }

} // namespace

TEST(QuilldDebugSize, NotAPositiveNumberKeepsTheDefault)
{
    for (const char* value : {"abc", "0", "-1", "6M", "", "1000x", "99999999999"}) {
        debug_fz = value;
        runInNetnsResolving([&] {
            ScratchRoot root;
            QuilldChild d(root);
            ASSERT_TRUE(d.startListening(setDebugFz)) << value << "\n" << d.debugLog();
            ASSERT_TRUE(d.waitPassesFromNow(2)) << value;
            const std::string log = d.debugLog();
            EXPECT_NE(log.find("bind successful\n"), std::string::npos) << value << "\n" << log;
            EXPECT_FALSE(qorntest::fileExists(d.debugLogPath() + ".old")) << value;
            EXPECT_EQ(qorntest::countOccurrences(
                          log, std::string("ERROR. QUILLD_SET_DEBUG_FZ \"") + value +
                                   "\" is not a positive number: the debug log limit stays 6000000\n"),
                      1u)
                << value << "\n" << log;
        });
    }
}
