/*
 * Fills the process-wide settings from the command line in one getopt pass. Keyword options go
 * through selectKeyword and its tables, number options through decimalText, and a setting whose
 * option is absent keeps its not-given value. Ranges and combinations of options are not checked
 * here.
 */
#include "VitalqOptions.h"

#include "VitalqSettings.h"
#include "VpdFields.h"

#include <unistd.h>

#include <cstring>
#include <iostream>

namespace {

struct Keyword {
    const char* word;
    int value;
};

const Keyword TYPES[] = {{"cec", TYPE_CEC},       {"switch", TYPE_SWITCH}, {"bpa", TYPE_BPA},
                         {"netvpd", TYPE_NETVPD}, {"all", TYPE_ALL},       {"physical", TYPE_PHYSICAL}};
const Keyword FRUS[] = {{"dca", FRU_DCA}, {"planar", FRU_PLANAR}, {"riser", FRU_RISER},
                        {"adapter", FRU_ADAPTER}, {"bpc", FRU_BPC}, {"bpd", FRU_BPD},
                        {"bpr", FRU_BPR}, {"ibf", FRU_IBF}, {"epo_sw", FRU_EPO_SW}};
const Keyword XMLS[] = {{"cluster", XML_CLUSTER}, {"network", XML_NETWORK}};

// The first keyword that value begins with, in table order ("switchboard"
// selects switch); a value that matches none leaves the setting unchanged.
template <std::size_t N>
void selectKeyword(const Keyword (&table)[N], const char* value, int& setting)
{
    // The compare runs over the keyword's full length, so a shortened value such as "bp" matches
    // nothing. A keyword that begins another would have to stand after it in the table.
    for (const Keyword& k : table) {
        if (std::strncmp(value, k.word, std::strlen(k.word)) == 0) {
            setting = k.value;
            return;
        }
    }
}

} // namespace

int usage() { return 0; }

void parseOptions(int argc, char** argv)
{
    VitalqSettings& s = vitalqSettings();
    int c;
    // getopt keeps its place in optind, which is not reset here: a second call in the same process
    // goes on where the first stopped.
    while ((c = ::getopt(argc, argv, "y:f:c:r:t:h:p:a:m:n:d:i:x:vk")) != -1) {
        switch (c) {
        case 'y':
            selectKeyword(TYPES, optarg, s.type);
            break;
        case 'r':
            selectKeyword(FRUS, optarg, s.fruid);
            break;
        case 'x':
            selectKeyword(XMLS, optarg, s.xml);
            break;
        case 'f':
            // As with the other numbers, -1 equals NOT_GIVEN, so "-f -1" counts as no frame, while
            // text without digits gives 0 and counts as given.
            s.frame = decimalText(optarg);
            break;
        case 'c':
            s.cage = decimalText(optarg);
            break;
        case 'h':
            s.partnum = decimalText(optarg);
            break;
        case 'a':
            s.bpanum = decimalText(optarg);
            break;
        case 't':
            s.mtime = decimalText(optarg);
            break;
        case 'p':
            s.port = decimalText(optarg);
            break;
        case 'd':
            s.devtype = decimalText(optarg);
            break;
        case 'i':
            s.chip = decimalText(optarg);
            break;
        case 'n':
            s.network = decimalText(optarg);
            break;
        case 'm':
            s.mtmsid = std::string(optarg);
            break;
        case 'v':
            s.database = 1;
            break;
        default: // -k, an unknown letter or a missing value
            std::cout << usage() << '\n';
            break;
        }
    }
}
