#ifndef CEC_EVENT_TABLE_H
#define CEC_EVENT_TABLE_H

// The server event table: which event id a server-state change or an
// HCA-state change reports. Read once from a text file of two sections,
// server-state rows and then, after the first comment line, HCA-state rows:
//
//   (preamble, skipped up to its second '>' and the end of that line)
//   STATUS POWER RUN "description" EVENTID
//   <!-- a comment line ends the server-state section -->
//   HCASTATE "description" CONNSTATE "description" EVENTID
//
// Numbers are hexadecimal with or without "0x"; a field without digits ("x",
// "NA_EI") reads 0. The reader keeps the format's quirks: fields delimited by
// a blank or a quote run across line ends, and whatever follows the file's
// last line end holds no row. A field longer than its width skips its row to
// the end of the line.

#include <cstdint>
#include <string>
#include <vector>

class NmTrace;

struct cecState {
    uint16_t summaryState = 0;
    uint8_t powerState = 0;
    uint8_t runState = 0;
    std::string stateString;
    uint32_t eventID = 0;
};

struct hcaInfo {
    uint8_t hcaState = 0;
    std::string hcaStateString;
    uint8_t connectionState = 0;
    std::string connectionStateString;
    uint32_t eventID = 0;
};

struct CecEventTables {
    std::vector<cecState> cec;
    std::vector<hcaInfo> hca;
};

// Where the reader and the lookups write their lines: a trace writer and the
// application name of the lines, or nowhere (a null writer).
struct CecEventTrace {
    NmTrace* trace = nullptr;
    std::string appl_name;
};

// Widths of the fields, in characters.
const size_t CEC_TABLE_FIRST_FIELD_MAX = 254;
const size_t CEC_TABLE_STATE_MAX = 4;
const size_t CEC_TABLE_TEXT_MAX = 79;
const size_t CEC_TABLE_EVENT_ID_MAX = 10;
// Each of the two searches for the preamble's '>' looks this far.
const size_t CEC_TABLE_PREAMBLE_SEARCH = 255;

// Appends the rows of the table text to tables, in file order.
void readCecEventTable(const std::string& text, CecEventTables& tables, const CecEventTrace& tr);

// The server-state lookup: row 0 matches on the status alone, row 1 on the
// status and the power state, later rows on all three; the first match
// wins. 0 with its event id, or -1 with event id 0.
int lookupCecEvent(const std::vector<cecState>& table, int status, unsigned char pwr_state,
                   unsigned char run_state, unsigned int& eventID, const CecEventTrace& tr);
// The HCA-state lookup: row 0 matches on the HCA state alone, every row on
// both states; the first match wins. Same results.
int lookupHcaEvent(const std::vector<hcaInfo>& table, unsigned char hcaState,
                   unsigned char connState, unsigned int& eventID, const CecEventTrace& tr);

#endif
