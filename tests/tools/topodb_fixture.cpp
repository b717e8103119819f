// Writes the topology database of a test model and prints where and how
// big, so a person (or a test under strace) can look at the real file:
//
//   topodb_fixture --fixture full|empty|lookups
//   topodb_fixture --generate [--seed N] [--switches S] [--ports P]
//                  [--servers C] [--hcas H] [--lpars L]
//
// The file goes to $UFRA_ROOT/opt/ufra/data/qorn/TopoDB, the trace to
// --trace PATH (default $UFRA_ROOT/var/ufra/qorn/NmTrace.Topod). --at SECONDS
// fixes the time of day the file carries. The model's debug lines go to
// /dev/null, as in the daemon. Exit status: 0 written, 1 not, 2 bad usage.
#include "Clock.h"
#include "NmTrace.h"
#include "TopoFixture.h"
#include "TopoModel.h"
#include "TopoTestUtil.h"
#include "UfraPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class FixedClock : public ufra::Clock {
public:
    explicit FixedClock(time_t s) : t{s, 0} {}
    timeval now() override { return t; }
    void sleepFor(std::chrono::microseconds) override {}

private:
    timeval t;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: topodb_fixture --fixture full|empty|lookups | --generate [--seed N] "
                 "[--switches S] [--ports P] [--servers C] [--hcas H] [--lpars L]\n"
                 "                      [--at SECONDS] [--trace PATH]\n");
    return 2;
}

bool readInt(const char* text, long long lo, long long hi, long long& out)
{
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string fixture;
    bool generate = false;
    qorntest::TopoGenParams gen;
    std::string trace_path = ufraPath("/var/ufra/qorn/NmTrace.Topod");
    bool fixed_time = false;
    long long at = 0;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        long long v = 0;
        if (a == "--fixture" && has_value) {
            fixture = argv[++i];
        } else if (a == "--generate") {
            generate = true;
        } else if (a == "--trace" && has_value) {
            trace_path = argv[++i];
        } else if (a == "--at" && has_value && readInt(argv[i + 1], 0, 0x7FFFFFFF, v)) {
            fixed_time = true;
            at = v;
            ++i;
        } else if (has_value && readInt(argv[i + 1], 0, 100000, v) &&
                   (a == "--seed" || a == "--switches" || a == "--ports" || a == "--servers" ||
                    a == "--hcas" || a == "--lpars")) {
            const int n = static_cast<int>(v);
            if (a == "--seed")
                gen.seed = static_cast<unsigned int>(n);
            else if (a == "--switches")
                gen.switches = n;
            else if (a == "--ports")
                gen.ports_per_switch = n;
            else if (a == "--servers")
                gen.servers = n;
            else if (a == "--hcas")
                gen.hcas_per_server = n;
            else
                gen.lpars_per_hca = n;
            ++i;
        } else {
            return usage();
        }
    }
    if (generate == !fixture.empty())
        return usage();

    FixedClock clock(static_cast<time_t>(at));
    if (fixed_time)
        ufra::setClock(&clock);

    NmTrace trace(trace_path);
    TopoModel model(&trace);
    bool known = true;
    int rc = -1;
    {
        // Like the daemon, which points standard output at /dev/null.
        qorntest::QuietStdout quiet;
        if (generate)
            qorntest::TopoFixture::generate(model, gen);
        else
            known = qorntest::TopoFixture::build(model, fixture);
        if (known)
            rc = model.writeTopoDB(TopoModel::TABLE_PORT);
    }
    if (!known) {
        std::fprintf(stderr, "topodb_fixture: unknown fixture %s\n", fixture.c_str());
        return 2;
    }

    const std::string db = ufraPath(TopoModel::TOPO_DB_FILE);
    if (rc != 0) {
        std::fprintf(stderr, "topodb_fixture: writeTopoDB failed (rc=%d), see %s\n", rc,
                     trace_path.c_str());
        return 1;
    }
    struct stat st {};
    if (stat(db.c_str(), &st) != 0) {
        std::perror(db.c_str());
        return 1;
    }
    std::printf("%s %lld bytes, %zu nodes, %zu ports\n", db.c_str(),
                static_cast<long long>(st.st_size), qorntest::TopoFixture::nodeCount(model),
                qorntest::TopoFixture::portCount(model));
    return 0;
}
