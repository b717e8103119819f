#ifndef QORN_TEST_TOPO_DB_RIG_H
#define QORN_TEST_TOPO_DB_RIG_H

// A model that writes its database into a scratch installation at the
// golden files' time of day, in UTC, with its trace in the scratch tree.

#include "FakeClock.h"
#include "NmTrace.h"
#include "ScratchRoot.h"
#include "TimeZone.h"
#include "TopoFixture.h"
#include "TopoModel.h"
#include "TopoTestUtil.h"
#include "UfraPath.h"

#include <string>

namespace qorntest {

class TopoDbRig {
public:
    // The trace goes to trace_path when one is given.
    explicit TopoDbRig(const std::string& trace_path = std::string())
        : clock(timeval{TOPO_GOLDEN_TIME, 0}),
          trace(trace_path.empty() ? root.at("/var/ufra/qorn/NmTrace.Topod") : trace_path),
          m(&trace)
    {
    }

    // writeTopoDB with its debug lines out of the way.
    int write(const std::string& table = TopoModel::TABLE_PORT)
    {
        return quietly([&] { return m.writeTopoDB(table); });
    }

    std::string db() const { return ufraPath(TopoModel::TOPO_DB_FILE); }
    std::string tmp() const { return ufraPath(TopoModel::TOPO_DB_TMP_FILE); }
    std::string dbText() const { return readFile(db()); }
    std::string traceText() const { return readFile(trace.getTraceFileName()); }

    static std::string golden(const std::string& name)
    {
        return readFile(std::string(QORN_FIXTURE_DIR) + "/topodb/" + name + ".TopoDB");
    }

    ScratchRoot root;
    ScopedTimeZone utc;
    ScopedFakeClock clock;
    NmTrace trace;
    TopoModel m;
};

// The text after the first line: the file without its time of writing.
inline std::string withoutTimeLine(const std::string& text)
{
    const size_t e = text.find('\n');
    return e == std::string::npos ? std::string() : text.substr(e + 1);
}

} // namespace qorntest

#endif
