// FRU call-out lists: the units a serviceable event names, one entry per
// unit, "(" location identifier "," location code "," VPD ")", joined by
// ",". Each keyword of the event's template adds its entries relative to
// the event's location code E; a working location code W starts as E and
// passes from one keyword to the next, so a keyword that changes it moves
// every later keyword of the template.
//
// Every test of a segment marker looks at E, never at W (LocCuts.h).
#include "LocCuts.h"
#include "TopoDebug.h"
#include "TopoModel.h"

#include "NmTrace.h"
#include "StringTokenizer.h"

#include <string>
#include <unordered_set>

using loccut::cutBefore;
using loccut::endsAtPlanar;
using loccut::inside;

namespace {

#define FRU_TRACE(...)                                                                             \
    do {                                                                                           \
        if (trace != nullptr)                                                                      \
            trace->trace(appl.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__,                    \
                         TOPO_MODEL_REVISION, __VA_ARGS__);                                        \
    } while (0)

// The suffixes of a two-entry keyword, by the segment E ends its box part
// with. A null first suffix: one entry for E itself, W unchanged.
struct SuffixPair {
    const char* first;
    const char* second;
};
struct SuffixPairs {
    SuffixPair card, fan, power, planar;
};

const SuffixPair E12 = {"-E1", "-E2"};
const SuffixPair A12 = {"-A1", "-A2"};
const SuffixPair C1112 = {"-C11", "-C12"};
const SuffixPair E_ITSELF = {nullptr, nullptr};

const SuffixPairs CONTROLLER_270 = {C1112, C1112, C1112, C1112};
const SuffixPairs POWERS = {E12, A12, E12, E12};
const SuffixPairs FANS_120 = {E12, E12, E12, E12};
const SuffixPairs FANS_270 = {A12, A12, E12, A12};
const SuffixPairs FAN_120 = {E12, E12, E_ITSELF, E12};

// One call of buildFruList.
class FruListCall {
public:
    FruListCall(TopoModel& model, NmTrace* t, const std::string& appl_name,
                const std::string& physLocCode)
        : m(model), trace(t), appl(appl_name), E(physLocCode)
    {
    }

    std::string run(std::string tmpl);

private:
    using Handler = void (FruListCall::*)();
    struct Rule {
        const char* keyword;
        Handler handler;
    };
    static const Rule RULES[];

    // ---- Entries ----------------------------------------------------------------
    void traceProcess()
    {
        FRU_TRACE("Model=%s , keyword = %s, process for tmp_physLocCode=%s .", box_model.c_str(),
                  keyword.c_str(), W.c_str());
    }
    // The entry for code, its identifier built from id_code.
    void addEntry(const std::string& code, const std::string& id_code)
    {
        tmp_locationID = m.buildFruLocationID(id_code, keyword);
        vpd_info = m.getVpdInfo(code, keyword);
        append(code);
    }
    void addEntry(const std::string& code) { addEntry(code, code); }
    void append(const std::string& code)
    {
        if (!fruList.empty())
            fruList += ',';
        fruList += '(';
        fruList += tmp_locationID;
        fruList += ',';
        fruList += code;
        fruList += ',';
        fruList += vpd_info;
        fruList += ')';
        listed.insert(code);
    }
    // The entries of the two extra codes, each one that is not empty.
    void addPair(const std::string& code1, const std::string& code2)
    {
        if (!code1.empty()) {
            FRU_TRACE("Model=%s , keyword = %s, process for tmp_physLocCode1=%s .",
                      box_model.c_str(), keyword.c_str(), code1.c_str());
            addEntry(code1);
        }
        if (!code2.empty()) {
            FRU_TRACE("Model=%s , keyword = %s, process for tmp_physLocCode2=%s .",
                      box_model.c_str(), keyword.c_str(), code2.c_str());
            addEntry(code2);
        }
    }
    void twoEntries(const SuffixPairs& pairs);
    // A neighbour code of the neighbour keywords, unless the list holds it.
    // The adapter keyword's traces differ from the box keyword's.
    void addNeighbor(const std::string& nbr, bool adapter);

    // ---- Keywords ---------------------------------------------------------------
    void switchChassis();
    void switchPlanar();
    void switchCard();
    void workingCode();
    void switchController();
    void switchPowers() { twoEntries(POWERS); }
    void switchFans();
    void switchFan();
    void switchBattery();
    void svcNetwork();
    void thisUnit();
    void cec();
    void otherChassis() { otherUnit("-P"); }
    void otherPlanar() { otherUnit("-C"); }
    void otherCard() { otherUnit("-T"); }
    void otherUnit(const char* cut_marker);
    void otherPort();
    // The port at the far end of E's link, empty when none is known.
    std::string farEnd();
    void cecNeighbors();
    void adapterNeighbors();
    void nothing() {}

    TopoModel& m;
    NmTrace* trace;
    const std::string& appl;
    const std::string E;
    std::string box_model;
    std::string keyword;
    std::string W;
    std::string tmp_locationID;
    std::string vpd_info = "NA,NA,NA";
    std::string fruList;
    // The location codes of the entries so far: the neighbour keywords skip
    // a code listed already, compared whole.
    std::unordered_set<std::string> listed;
};

// Tried top to bottom; a token that matches none adds nothing.
const FruListCall::Rule FruListCall::RULES[] = {
    {"SWITCH_CHASSIS", &FruListCall::switchChassis},
    {"SWITCH_PLANAR", &FruListCall::switchPlanar},
    {"SWITCH_CARD", &FruListCall::switchCard},
    {"SWITCH_PORT", &FruListCall::workingCode},
    {"SWITCH_CONTROLLER", &FruListCall::switchController},
    {"SWITCH_CABLE", &FruListCall::workingCode},
    {"SWITCH_POWERS", &FruListCall::switchPowers},
    {"SWITCH_POWER", &FruListCall::workingCode},
    {"SWITCH_FANS", &FruListCall::switchFans},
    {"SWITCH_FAN", &FruListCall::switchFan},
    {"SWITCH_BATTERY", &FruListCall::switchBattery},
    {"SVC_NETWORK", &FruListCall::svcNetwork},
    {"FRU_CARD", &FruListCall::thisUnit},
    {"OTHER_CHASSIS", &FruListCall::otherChassis},
    {"OTHER_PLANAR", &FruListCall::otherPlanar},
    {"OTHER_CARD", &FruListCall::otherCard},
    {"OTHER_PORT", &FruListCall::otherPort},
    {"OTHER_SIDE", &FruListCall::otherPort},
    {"THIS_PORT", &FruListCall::thisUnit},
    {"CEC_NEIGHBORS", &FruListCall::cecNeighbors},
    {"ADAPTER_NEIGHBORS", &FruListCall::adapterNeighbors},
    {"ADAPTER_CARD", &FruListCall::nothing},
    {"ADAPTER_PORT", &FruListCall::nothing},
    {"NA_RE", &FruListCall::nothing},
    {"NA_EP", &FruListCall::nothing},
    {"ADAPTER", &FruListCall::thisUnit},
    {"CEC", &FruListCall::cec},
};

std::string FruListCall::run(std::string tmpl)
{
    FRU_TRACE("Entering with physLocCode=%s - refCodeExt_str=%s.", E.c_str(), tmpl.c_str());
    box_model = m.getBoxModel(E);
    W = E;

    // Quotes around the whole template go; quotes inside it stay.
    if (!tmpl.empty() && tmpl.find('"') == 0 && tmpl.rfind('"') == tmpl.size() - 1)
        tmpl = tmpl.size() == 1 ? std::string() : tmpl.substr(1, tmpl.size() - 2);
    FRU_TRACE("physLocCode=%s - refCodeExt_str=%s.", E.c_str(), tmpl.c_str());

    StringTokenizer tok(tmpl, ' ');
    do {
        keyword = tok.getToken();
        FRU_TRACE("processing dev keyword=%s.", keyword.c_str());
        for (const Rule& r : RULES) {
            if (keyword == r.keyword) {
                (this->*r.handler)();
                break;
            }
        }
    } while (!keyword.empty());
    return fruList;
}

void FruListCall::twoEntries(const SuffixPairs& pairs)
{
    std::string base;
    const SuffixPair* pair = nullptr;
    if (inside(E, "-C")) {
        base = cutBefore(E, "-C");
        pair = &pairs.card;
    } else if (inside(E, "-A")) {
        base = cutBefore(E, "-A");
        pair = &pairs.fan;
    } else if (inside(E, "-E")) {
        base = cutBefore(E, "-E");
        pair = &pairs.power;
    } else if (endsAtPlanar(E)) {
        base = E;
        pair = &pairs.planar;
    } else {
        return;
    }
    if (pair->first == nullptr) {
        addPair(E, std::string());
        return;
    }
    W = base;
    addPair(base + pair->first, base + pair->second);
}

void FruListCall::switchChassis()
{
    // Traced with the code the keyword found.
    traceProcess();
    W = inside(E, "-P") ? cutBefore(E, "-P") : E;
    addEntry(W);
}

void FruListCall::switchPlanar()
{
    if (inside(E, "-T") || inside(E, "-C"))
        W = cutBefore(E, "-C");
    else if (inside(E, "-A"))
        W = cutBefore(E, "-A");
    else if (inside(E, "-E"))
        W = cutBefore(E, "-E");
    traceProcess();
    // The identifier names the event's own unit on the planar.
    addEntry(W, E);
}

void FruListCall::switchCard()
{
    if (inside(E, "-T"))
        W = cutBefore(E, "-T");
    traceProcess();
    addEntry(W);
}

void FruListCall::workingCode()
{
    traceProcess();
    addEntry(W);
}

void FruListCall::switchController()
{
    if (box_model == "270") {
        twoEntries(CONTROLLER_270);
        return;
    }
    if (box_model != "120")
        return;
    if (inside(E, "-T"))
        W = cutBefore(E, "-T");
    else if (inside(E, "-C"))
        ;
    else if (inside(E, "-A"))
        W = cutBefore(E, "-A") + "-C1";
    else if (inside(E, "-E"))
        W = cutBefore(E, "-E") + "-C1";
    else if (endsAtPlanar(E))
        W = E + "-C1";
    traceProcess();
    addEntry(W);
}

void FruListCall::switchFans()
{
    if (box_model == "120")
        twoEntries(FANS_120);
    else if (box_model == "270")
        twoEntries(FANS_270);
}

void FruListCall::switchFan()
{
    if (box_model == "120")
        twoEntries(FAN_120);
    else if (box_model == "270")
        twoEntries(FANS_270);
}

void FruListCall::switchBattery()
{
    if (inside(E, "-T"))
        W = cutBefore(E, "-T") + "-E1";
    else if (inside(E, "-C"))
        W += "-E1";
    traceProcess();
    addEntry(W);
}

void FruListCall::svcNetwork()
{
    if (box_model != "120" && box_model != "270")
        return;
    std::string base;
    bool has_base = true;
    if (inside(E, "-C"))
        base = cutBefore(E, "-C");
    else if (inside(E, "-A"))
        base = cutBefore(E, "-A");
    else if (inside(E, "-E"))
        base = cutBefore(E, "-E");
    else if (endsAtPlanar(E))
        base = E;
    else
        has_base = false;

    if (box_model == "120") {
        // Without a base the entry names W as it stands.
        if (has_base)
            W = base + "-T2";
        traceProcess();
        addEntry(W);
        return;
    }
    if (!has_base)
        return;
    W = base;
    addPair(base + "-C15-T1", base + "-C16-T1");
}

void FruListCall::thisUnit()
{
    // A far-end keyword without a known neighbour leaves W empty: an entry
    // for it would call out nothing that can be found.
    if (W.empty()) {
        FRU_TRACE("Model=%s , keyword = %s, no location code. Skip.", box_model.c_str(),
                  keyword.c_str());
        return;
    }
    traceProcess();
    addEntry(W);
}

void FruListCall::cec()
{
    W = E;
    traceProcess();
    addEntry(W);
}

void FruListCall::otherUnit(const char* cut_marker)
{
    // The far end that OTHER_SIDE names. The port-number lookup of the
    // model reads "-T2" as the node's port index, which on a server's
    // adapter is another node's port and may lead back into the server.
    const std::string nbr = inside(E, "-T") ? farEnd() : std::string();
    if (inside(nbr, "-T") && inside(nbr, "-C"))
        W = cutBefore(nbr, cut_marker);
    if (W.empty())
        return;
    traceProcess();
    addEntry(W);
}

std::string FruListCall::farEnd()
{
    const std::string box_code = inside(E, "-P") ? cutBefore(E, "-P") : std::string();
    const std::string node_code = cutBefore(E, "-T");
    FRU_TRACE("trying to find box_location=%s node_loc_code=%s for this port %s.",
              box_code.c_str(), node_code.c_str(), E.c_str());

    std::string nbr;
    auto box = m.topo_devices.find(box_code);
    if (box == m.topo_devices.end())
        return nbr;
    FRU_TRACE("found box_location=%s for this port %s in topo_devices.",
              box->second.box_loc_code.c_str(), E.c_str());
    // The last node holding the port decides: its first port there with
    // a known neighbour, else none.
    for (const auto& n : box->second.box_nodes) {
        for (const auto& p : n.second.ports) {
            const PortTopo& port = p.second;
            if (port.port_location_code != E)
                continue;
            FRU_TRACE("found node_loc_code=%s for this port %s in topo_devices.",
                      port.port_location_code.c_str(), E.c_str());
            nbr = port.namesNeighbour() ? port.nbr_location_code : std::string();
            if (!nbr.empty()) {
                FRU_TRACE("found neighbor nbr_physLocCode=%s  for this port %s.", nbr.c_str(),
                          E.c_str());
                break;
            }
        }
    }
    return nbr;
}

void FruListCall::otherPort()
{
    if (!inside(E, "-T"))
        return;
    const std::string nbr = farEnd();
    W = nbr;
    if (nbr.empty()) {
        FRU_TRACE("local loccode=%s, neighbor port not found.", E.c_str());
        return;
    }
    FRU_TRACE("Model=%s , keyword = %s, found neighbor nbr_physLocCode=%s .", box_model.c_str(),
              keyword.c_str(), nbr.c_str());
    addEntry(nbr);
}

void FruListCall::addNeighbor(const std::string& nbr, bool adapter)
{
    FRU_TRACE("Processing nbr_physLocCode=%s .", nbr.c_str());
    if (listed.count(nbr) != 0) {
        if (adapter)
            FRU_TRACE("neighbor nbr_physLocCode=%s  is arleady in fruList=%s. Ignore", nbr.c_str(),
                      fruList.c_str());
        else
            FRU_TRACE("neighbor nbr_physLocCode=%s  is already in fruList=%s. Ignore", nbr.c_str(),
                      fruList.c_str());
        return;
    }
    tmp_locationID = m.buildFruLocationID(nbr, keyword);
    if (!adapter)
        FRU_TRACE("neighbor nbr_physLocCode=%s  is NOT already in fruList=%s. Add it", nbr.c_str(),
                  fruList.c_str());
    vpd_info = m.getVpdInfo(nbr, keyword);
    append(nbr);
}

void FruListCall::cecNeighbors()
{
    const std::string box_code = inside(E, "-P") ? cutBefore(E, "-P") : E;
    auto box = m.topo_devices.find(box_code);
    if (box == m.topo_devices.end())
        return;
    FRU_TRACE("found box_loccode=%s .", box_code.c_str());
    for (const auto& n : box->second.box_nodes) {
        const NodeTopo& node = n.second;
        FRU_TRACE("found node loccode=%s .", node.location_code.c_str());
        FRU_TRACE("found node loccode=%s and nodeguid=%s.", node.location_code.c_str(),
                  node.node_guid.c_str());
        for (const auto& p : node.ports) {
            const PortTopo& port = p.second;
            FRU_TRACE("found port loccode=%s and  node_guid=%s .",
                      port.port_location_code.c_str(), port.node_guid.c_str());
            const std::string& nbr = port.nbr_location_code;
            if (!port.namesNeighbour()) {
                FRU_TRACE("local loccode=%s, neighbor port not found.", E.c_str());
                continue;
            }
            FRU_TRACE("found neighbor nbr_physLocCode=%s  for this local port %s.", nbr.c_str(),
                      port.port_location_code.c_str());
            addNeighbor(nbr, false);
        }
    }
}

void FruListCall::adapterNeighbors()
{
    if (!inside(E, "-P"))
        return;
    const std::string box_code = cutBefore(E, "-P");
    const bool names_port = inside(E, "-T");
    const std::string adapter = names_port ? cutBefore(E, "-T") : E;
    auto box = m.topo_devices.find(box_code);
    if (box == m.topo_devices.end())
        return;
    const std::string port_code = names_port ? E : std::string();
    for (const auto& n : box->second.box_nodes) {
        const NodeTopo& node = n.second;
        if (node.location_code != adapter || node.node_type != PHCA)
            continue;
        for (const auto& p : node.ports) {
            const std::string& nbr = p.second.nbr_location_code;
            if (!p.second.namesNeighbour()) {
                FRU_TRACE("local loccode=%s, neighbor port not found.", E.c_str());
                continue;
            }
            FRU_TRACE("found neighbor nbr_physLocCode=%s  for this local port %s.", nbr.c_str(),
                      port_code.c_str());
            addNeighbor(nbr, true);
        }
    }
}

} // namespace

std::string TopoModel::buildFruList(std::string physLocCode, std::string refCodeExt_str)
{
    FruListCall call(*this, topo_trace, topo_appl_name, physLocCode);
    return call.run(refCodeExt_str);
}
