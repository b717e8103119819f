// The server event table of the daemon: read once at the start of the poll
// loop, then looked up by the reply thread's writers.

#include "Qornteskd.h"

#include "NmTrace.h"
#include "UfraPath.h"

#include <fstream>
#include <iterator>

// Loads the event file into two tables, one for server states and one for HCA states, and answers
// event-ID lookups from them. The getEventID overloads differ in their arguments: a status with
// two state bytes searches the first table, two state bytes alone the second.
int Qornteskd::getELAEventData()
{
    std::ifstream file(ufraPath(ELA_CEC_EVENTS_FILE), std::ios::binary);
    if (!file) {
        TESKD_TRACE("Cannot open configuration file.");
        // Both tables are left as they were.
        return -1;
    }
    TESKD_TRACE("Reading ElaCecEvents configuration file.");
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());

    CecEventTables tables;
    readCecEventTable(text, tables, CecEventTrace{&nm_trace, appl_name});
    // Rows are appended, so a second load would duplicate them.
    cecStateChangeTable.insert(cecStateChangeTable.end(), tables.cec.begin(), tables.cec.end());
    hcaInfoChangeTable.insert(hcaInfoChangeTable.end(), tables.hca.begin(), tables.hca.end());
    // 0 means the file was opened and parsed, even if it gave no rows.
    return 0;
}

int Qornteskd::getEventID(int status, unsigned char pwr_state, unsigned char run_state,
                          unsigned int& eventID)
{
    return lookupCecEvent(cecStateChangeTable, status, pwr_state, run_state, eventID,
                          CecEventTrace{&nm_trace, pold_appl_name});
}

int Qornteskd::getEventID(unsigned char hcaState, unsigned char connState, unsigned int& eventID)
{
    return lookupHcaEvent(hcaInfoChangeTable, hcaState, connState, eventID,
                          CecEventTrace{&nm_trace, pold_appl_name});
}
