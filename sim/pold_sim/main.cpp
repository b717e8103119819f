// pold_sim: a simulated console hardware server for tests and the demo.
// Usage: pold_sim --fabric FILE [--log FILE] [--port N] [--control PATH]
//                 [--generate-sps N [--generate-hcas H [--generate-lpars L]]]
// Exit codes: 0 on SIGTERM, SIGINT or "quit"; 1 when it cannot listen;
// 2 on a bad fabric file or command line.

#include "Fabric.h"
#include "Server.h"
#include "Words.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The text goes to stderr even for --help, which still exits with 0.
void usage()
{
    std::fprintf(stderr, "usage: pold_sim --fabric FILE [--log FILE] [--port N] [--control PATH] "
                         "[--generate-sps N [--generate-hcas H [--generate-lpars L]]]\n");
}

} // namespace

int main(int argc, char** argv)
{
    poldsim::Options opt;
    uint64_t generate = 0, gen_hcas = 0, gen_lpars = 0;
    bool has_hcas = false, has_lpars = false;
    // Apart from --help and -h, an option takes exactly one value, so the loop eats argv in pairs.
    // A repeated option replaces the earlier value.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        }
        // This test comes before the name is looked up, so an unknown option in last place is
        // reported as lacking a value.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "pold_sim: %s needs a value\n", a.c_str());
            usage();
            return 2;
        }
        std::string v = argv[++i];
        if (a == "--fabric") {
            opt.fabric_path = v;
        } else if (a == "--log") {
            opt.log_path = v;
        } else if (a == "--control") {
            opt.control_path = v;
        } else if (a == "--port") {
            uint64_t p = 0;
            // With 65535 as the limit, the cast to int below loses nothing.
            if (!poldsim::parseNumber(v, 65535, p)) {
                std::fprintf(stderr, "pold_sim: bad port \"%s\"\n", v.c_str());
                return 2;
            }
            opt.port = static_cast<int>(p);
        } else if (a == "--generate-sps") {
            if (!poldsim::parseNumber(v, 16383, generate)) {
                std::fprintf(stderr, "pold_sim: bad count \"%s\" (0..16383)\n", v.c_str());
                return 2;
            }
        } else if (a == "--generate-hcas") {
            // Zero is refused here, while --generate-lpars takes it, so has_hcas implies a count
            // of at least 1.
            if (!poldsim::parseNumber(v, poldsim::GENERATED_HCAS_MAX, gen_hcas) || gen_hcas == 0) {
                std::fprintf(stderr, "pold_sim: bad count \"%s\" (1..%zu)\n", v.c_str(), poldsim::GENERATED_HCAS_MAX);
                return 2;
            }
            has_hcas = true;
        } else if (a == "--generate-lpars") {
            if (!poldsim::parseNumber(v, poldsim::GENERATED_LPARS_MAX, gen_lpars)) {
                std::fprintf(stderr, "pold_sim: bad count \"%s\" (0..%zu)\n", v.c_str(), poldsim::GENERATED_LPARS_MAX);
                return 2;
            }
            // A flag of its own, since a count of 0 is valid and would look the same as an option
            // not given.
            has_lpars = true;
        } else {
            std::fprintf(stderr, "pold_sim: unknown option %s\n", a.c_str());
            usage();
            return 2;
        }
    }
    if (opt.fabric_path.empty()) {
        std::fprintf(stderr, "pold_sim: --fabric is required\n");
        usage();
        return 2;
    }
    // The check waits for the end of the loop, so the options may come in any order.
    // --generate-sps 0 counts as absent: together with --generate-hcas 2 it is refused.
    if ((has_hcas && generate == 0) || (has_lpars && !has_hcas)) {
        std::fprintf(stderr, "pold_sim: --generate-hcas needs --generate-sps, --generate-lpars needs --generate-hcas\n");
        usage();
        return 2;
    }
    poldsim::Fabric fabric;
    std::string err;
    if (!poldsim::loadFabric(opt.fabric_path, fabric, err)) {
        std::fprintf(stderr, "pold_sim: %s\n", err.c_str());
        return 2;
    }
    // Both generators work on the loaded fabric, service processors first, then the HCAs that
    // depend on them. The 0 after the path in their messages stands where a line number would, as
    // the error belongs to no line of the file.
    if (generate > 0 && !poldsim::generateServiceProcessors(fabric, generate, err)) {
        std::fprintf(stderr, "pold_sim: %s:0: --generate-sps: %s\n", opt.fabric_path.c_str(),
                     err.c_str());
        return 2;
    }
    if (has_hcas && !poldsim::generateServerHcas(fabric, gen_hcas, gen_lpars, err)) {
        std::fprintf(stderr, "pold_sim: %s:0: --generate-hcas: %s\n", opt.fabric_path.c_str(), err.c_str());
        return 2;
    }
    // By now bad input has returned 2, which leaves 1 for a failed start.
    poldsim::Sim sim(fabric, opt);
    if (!sim.start(err)) {
        std::fprintf(stderr, "pold_sim: %s\n", err.c_str());
        return 1;
    }
    return sim.run();
}
