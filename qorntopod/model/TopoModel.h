#ifndef TOPO_MODEL_H
#define TOPO_MODEL_H

// The topology daemon's picture of the fabric: the hub's device and
// peer-console lists, the boxes with their nodes and ports, the subnets and
// the nodes each subnet manager reports; the lookups over them; and the
// writer of the topology database file that the graphical clients read.
//
// The daemon object derives from this class (and from NmDaemon), so these
// are its members. Nothing here locks: every caller holds the daemon's model
// lock. Pointers handed out by the lookups point into the containers and stay
// valid until the container holding the record changes.
//
// The state of each concern has a header of its own, a base of this class:
// the model's containers (FabricModel.h), the database file (TopoDbState.h),
// the neighbour pass (explore/NeighbourPassState.h), the topology event
// table (TopoEventTable.h) and the serviceable-event recording
// (ServiceableState.h). Each keeps what only its code touches protected.

#include "../explore/NeighbourPassState.h"
#include "FabricModel.h"
#include "ServiceableState.h"
#include "TopoDbState.h"
#include "TopoEventTable.h"
#include "TopoRecords.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class NmTrace;
class StringTokenizer;

// The ports of one payload, by their node's GUID and their index.
using NodePortsMap = std::map<std::string, std::map<int32_t, PortTopo>>;

// Bases in this order: the containers are made first and go last, after
// the entry worker that may still read them.
class TopoModel : public FabricModel,
                  public TopoDbState,
                  public NeighbourPassState,
                  public TopoEventTableState,
                  public ServiceableState {
public:
    // Traces go to trace (not owned, may be null) under appl_name.
    explicit TopoModel(NmTrace* trace, const std::string& appl_name = "QORNTOPOD");

    // ---- Lookups (TopoLookups.cpp) -------------------------------------------
    // Scan order: boxes by location code, nodes by GUID, ports by index. A
    // location code names its box by the text before "-C", or, when no box
    // has that text, by the enclosure part before "-P".

    // port_guid when some port of the map has it, else empty (first match).
    std::string findPortGuidInPorts(
        const std::string& port_guid,
        const std::map<std::string, std::map<int32_t, PortTopo>>& ports) const;
    // The lowest index from 1 up without a non-empty node set.
    int32_t findNextAvailSubnetIndex() const;
    // The location code of the node in the first box that holds it, or empty.
    std::string findNodeLocCodeByGuidInDevs(const std::string& node_guid) const;
    // First port whose neighbour is node_guid's port index: 1 with port set,
    // else 0 with port null.
    int findNeighborByGuidAndPortInDevs(const std::string& node_guid, int index, PortTopo*& port);
    // First port that is node_guid's port index; results as above.
    int findPortByGuidAndPortInDevs(const std::string& node_guid, int index, PortTopo*& port);
    // The switch port (PSW, or LSW under its port-number rule) with this
    // location code, the last match winning; true when one was found.
    bool findPortByLocCode(const std::string& loc_code, PortTopo*& port, NodeTopo*& node);
    // The first subnet whose node set holds node_guid: its record copied into
    // found, the index returned; 0 (found untouched) when none.
    int32_t findSubnetByGuidInSubnets(const std::string& node_guid, SmDevice& found);
    // The first device whose location code is the box part of loc_code (the
    // text before "-C"; failing that, the enclosure part before "-P"), or -1.
    int32_t mapLocCodeToId(const std::string& loc_code) const;
    // The index of the last port with this GUID, or -1. subnet is not used.
    int32_t mapPortGuidToIndex(int32_t subnet, const std::string& port_guid) const;
    // The owning node's GUID and one zero byte, ready to append to a payload
    // as a zero-terminated field; empty when no port has the GUID (last match).
    std::string mapPortGuidToNodeGuid(int32_t subnet, const std::string& port_guid) const;
    // The far end of the link of the port loc_code names: the neighbour
    // node's location code, "-T" and its port index; empty when none.
    std::string getNbrLocCode(const std::string& loc_code) const;
    // Whether the port loc_code names is in diagnose mode.
    bool findPortDiagMode(const std::string& loc_code) const;

    // Partition-key lists: keys joined by single commas, "" the empty list.
    // Keys are compared whole. Adding a key already listed, or an empty one,
    // leaves the list as it is.
    static std::string addSubStr(const std::string& list, const std::string& item);
    static std::string removeSubStr(const std::string& list, const std::string& item);

    // ---- Topology database (TopoDb.cpp) --------------------------------------

    // Rewrites the whole database from the model. table only names, in the
    // trace, what the caller changed. 0 when the new file replaced the old
    // one; -1 when it could not be written (the old file stays) or renamed.
    int writeTopoDB(const std::string& table);

    // ---- Exploration (explore/) -----------------------------------------------
    // An explore reply of device dev_id: the box rebuild, then the check of
    // its FRUs' POST results; the check's result (0).
    int updateDbWithExplore(int dev_id, std::string dev_explore_payload);
    // Reads the reply into a new box record and rebuilds the model around
    // it: 1 for a BUSY reply or when no box location code can be chosen,
    // else the neighbour pass's result (0).
    int parseExplorePayload(int dev_id, std::string dev_explore_payload);

    // The [NODE] and [PORT] groups of any tagged payload, sorted into the
    // caller's maps and topo_dev's nodes; each node's box noted in
    // node_location. phca_iftype, when given, receives the location codes of
    // the physical HCAs whose group gave their interface type. Always 0.
    int parseLocalTopologyPayload(std::string dev_explore_payload,
                                  std::map<std::string, NodeTopo>& phys_hcas,
                                  std::map<std::string, NodeTopo>& logical_hcas,
                                  std::map<std::string, NodeTopo>& logical_sws,
                                  TopoDevice& topo_dev, NodePortsMap& node_ports,
                                  uint32_t& p1_event_id, uint32_t& p2_event_id,
                                  std::set<std::string>* phca_iftype = nullptr);
    // Completes the logical nodes from their physical HCA, moves them into
    // topo_dev and hands the ports to their nodes and subnet-manager nodes.
    // Changes only its arguments. Always 0.
    int fillLocalTopologyInDevice(const std::map<std::string, NodeTopo>& phys_hcas,
                                  std::map<std::string, NodeTopo>& logical_hcas,
                                  std::map<std::string, NodeTopo>& logical_sws,
                                  TopoDevice& topo_dev, NodePortsMap& node_ports,
                                  std::map<std::string, SmDevice>& sm_nodes);
    // The subnet-manager information of the subnets that hold topo_dev's
    // nodes, into those nodes and ports. Always 0.
    int updateSmInfoInDevice(TopoDevice& topo_dev);
    // Over the whole model: logical-HCA subnets, empty port location codes,
    // both sides of every link one side knows, subnet-manager port data.
    // Always 0.
    int updateSubnetAndNeighbor();
    // The same pass over the ports of one box (every other box's ports are
    // looked up, and changed as the far end of a link), then over the boxes
    // whose links wait for a far end's location code. Enough after a reply
    // that changed no subnet: the other boxes' subnet data stands, their
    // location codes are set, and each of their links to this box is found
    // from this box's side. Always 0.
    int updateSubnetAndNeighbor(const std::string& box_loc_code);
    // The switches of the pass are NeighbourPassState's.
    // The box under key changed (stored, replaced, removed, its ports or
    // their neighbour fields changed) outside the neighbour pass: the next
    // pass refiles it in the link index.
    void linksChanged(const std::string& box_loc_code);

    // ---- Location codes (serviceable/LocationCodes.cpp) -----------------------
    // The physical location code an event names: box_loccode when it is
    // complete already; else built from the box of device dev_id with the
    // suffix box_loccode, the slot and port (negative: none) or the node
    // node_guid of that box. Empty when dev_id is not in dev_list.
    std::string buildLocCode(std::string box_loccode, int dev_id, int slot_id, int port_id,
                             std::string node_guid);
    // box_model and box_type of the box holding a physical location code;
    // empty when no box matches.
    std::string getBoxModel(std::string physLocCode);
    std::string getBoxType(std::string physLocCode);

    // ---- Error-log frames (serviceable/ElaFrames.cpp) --------------------------
    // Every box gets its error-log frame number: its own frame number when
    // its explore reply gave one; else, when it has none yet, the next number
    // above every frame and error-log frame in use, in box-code order. A
    // number once given stays while the box record does.
    void assignElaFrame();

    // ---- FRU location identifiers and VPD (serviceable/FruCallout.cpp) -------
    // The identifier of the unit at physLocCode that the call-out keyword
    // names: reserved "0", network "000", error-log frame (3 hex digits),
    // cage (2), cage type, device type, card (2), chip "0", port (2); widths
    // are minimums. What is not found keeps its zeros.
    std::string buildFruLocationID(std::string physLocCode, std::string keyword);
    // "FRU number,serial number,CCIN" of that unit, "NA" for each value not
    // available; the chassis and planar keywords take the box's backplane.
    std::string getVpdInfo(std::string physLocCode, std::string keyword);

    // ---- FRU call-out lists (serviceable/FruList.cpp) ------------------------
    // The units the keywords of refCodeExt_str name for an event at
    // physLocCode, in template order: entries "(" identifier "," location
    // code "," VPD ")" joined by ","; "" when no keyword names one. Quotes
    // around the whole template are dropped.
    std::string buildFruList(std::string physLocCode, std::string refCodeExt_str);

    // ---- Topology event table (serviceable/TopoEventTable.cpp) --------------
    // Reads the table file into ela_events, opening it the first time and
    // rewinding it every later time; true when the table holds a record
    // afterwards. Without an argument the file is TOPO_EVENTS_CONFIG.
    bool loadElaEvent();
    bool loadElaEvent(const std::string& path);
    // The 19 texts of eventID's record (exact match), or empty when there is
    // none or the table cannot be loaded. An empty table is loaded first.
    std::vector<std::string> getElaEvent(std::string eventID);

    // ---- Serviceable events (serviceable/AsyncEventLog.cpp) -----------------
    // The entries an event payload of device source_id (-1: raised by this
    // daemon) names, recorded in the console's event log: the payload's
    // EVENTID, or its first port event id, and then its second port event
    // id. Every outcome is traced; nothing is returned. With a log set
    // through setServiceableLog, that log gets the call instead.
    void logAsyncEvent(int source_id, std::string async_payload);
    // Has the switch's log collected into a snapshot file: its name, or
    // empty when none was made. Waits for the script, at most
    // snapshot_time_limit_s. Virtual so that a test can stand in for the
    // script (the fuzz target of the event-log entries does).
    virtual std::string run_vorpex(std::string switch_ip);
    virtual ~TopoModel();
    // An entry whose snapshot runs, and every entry after it until it is
    // recorded, is finished on a thread of its own (EntryWorker.h), so the
    // caller of logAsyncEvent never waits for the script. settleEntries
    // waits until all of them are recorded (stopEntries, below, drops them).
    void settleEntries();
    // setServiceableLog (ServiceableState.h) sets a log in place of the
    // event log.

protected:
    // ---- Steps the model's and the daemon's own code call --------------------
    // The box a box part (the text before "-C") names: the box stored under
    // it, failing that under its enclosure part; null when neither is a box.
    const TopoDevice* findBoxByPart(const std::string& box_part) const;
    // A serviceable event for every FRU of a complete switch whose POST
    // result turned to failed; the FRUs' last results noted. Always 0.
    int checkDbForPostErrors(int dev_id, std::string dev_explore_payload);
    // Anything in the model may have changed: the next pass refiles every box.
    void allLinksChanged();
    // Drops the entries not begun and waits for the one running (a derived
    // class whose run_vorpex the entries call stops them in its own
    // destructor).
    void stopEntries();
    // Runs job here, or hands it to the entry worker when the entry takes a
    // snapshot or an earlier entry is still unfinished.
    void finishEntry(bool snapshot, std::function<void()> job);

    NmTrace* topo_trace;
    std::string topo_appl_name;

private:
    // The one test access point of the model's implementation state
    // (tests/support/topo/TopoTestUtil.h).
    friend struct TopoModelTestAccess;

    // ---- Exploration internals (explore/) -------------------------------------
    // The working records of one explore reply (explore/ExploreWork.h).
    struct ExploreWork;
    enum class ExploreGroup { BOXSM, BACKPLANE, SWVERSION, ENVIRON, FRU, SMNODE };
    // The device-entry changes an EXPSTATE value makes; false for BUSY.
    bool applyExpState(ExploreWork& w);
    // One group after its opening tag, stored into w; false when the
    // payload ended inside it.
    bool readExploreGroup(StringTokenizer& tok, ExploreGroup group, ExploreWork& w);
    // The second half of parseExplorePayload: steps 1 to 13.
    int rebuildExploredBox(ExploreWork& w);
    void leaveKnownSubnets(ExploreWork& w, int32_t& use_subnet_index);
    void updateRemoteSmNodes(ExploreWork& w, int32_t use_subnet_index);
    void storeExploredBox(ExploreWork& w);
    // Switch nodes of dev without ports take those of their subnet-manager
    // node record, as step 9 gives them.
    void takeSubnetPorts(TopoDevice& dev);
    // The neighbour pass over every box, or over the box under *only.
    int neighbourPass(const std::string* only);
    // Copied ports without slot and port number get them from the node's
    // location code and their index.
    static void placeCopiedPorts(NodeTopo& node);
    // The node and port groups of the local topology reader.
    void readNodeGroup(StringTokenizer& tok, std::map<std::string, NodeTopo>& phys_hcas,
                       std::map<std::string, NodeTopo>& logical_hcas,
                       std::map<std::string, NodeTopo>& logical_sws, TopoDevice& topo_dev,
                       uint32_t& p1_event_id, uint32_t& p2_event_id,
                       std::set<std::string>* phca_iftype);
    void readPortGroup(StringTokenizer& tok, NodePortsMap& node_ports);
    // An unknown token inside a node or port group, traced; true when the
    // payload ended there, which ends the group.
    bool unknownInLocalGroup(StringTokenizer& tok, const char* group, const std::string& t);
    // Sub-steps 1 to 3 of filling one logical node from its physical HCA.
    void fillFromPhca(NodeTopo& node, const NodeTopo& phca,
                      const std::map<std::string, NodeTopo>& logical_sws, bool lsw);

    // The box location code getBoxModel and getBoxType look up.
    std::string boxOfPhysLoc(const std::string& physLocCode);

    // The first port in scan order for which match is true, or null.
    template <typename Match>
    PortTopo* firstPort(Match match)
    {
        for (auto& box : topo_devices)
            for (auto& node : box.second.box_nodes)
                for (auto& p : node.second.ports)
                    if (match(p.second))
                        return &p.second;
        return nullptr;
    }

    std::string dbText();
    // The same text into out (replaced).
    void dbText(std::string& out);
    std::string kelmsSection(int& lines) const;
    // Writes text through fd (closed here) and checks that all of it is on
    // disk; on failure the file is removed and -1 returned.
    int writeTmpFile(int fd, const std::string& tmp, const std::string& text);
    void dropTmpFile(const std::string& tmp);
    int renameTmpFile(const std::string& tmp, const std::string& db);
};

#endif
