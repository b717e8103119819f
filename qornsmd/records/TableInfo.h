#ifndef QORNSMD_TABLE_INFO_H
#define QORNSMD_TABLE_INFO_H

#include "NmMsgEnums.h"
#include "records/Columns.h"
#include "snmp/NetSnmp.h"

#include <cstdint>
#include <string>

// Base of the switch MIB records: one row of one table, or one group of
// scalars, as an explore reads it. A record takes one binding at a time and
// answers the row dispatch with one code:
//   0  consumed: stored, or of no column this record reads
//   1  the binding's field is already set here, the first time for this record
//   2  the same, once first_found is already true
//   3  the field is unset, but the dispatch did not allow storing (doit false)
// The checking readers give these answers by construction. A string field is
// unset while empty, an integer field while -1.
class TableInfo {
public:
    TableInfo() = default;
    virtual ~TableInfo() = default;
    TableInfo(const TableInfo&) = default;
    TableInfo& operator=(const TableInfo&) = default;
    // Rows move when their vector grows.
    TableInfo(TableInfo&&) noexcept = default;
    TableInfo& operator=(TableInfo&&) noexcept = default;

    virtual void dumpValues() {}
    virtual int parseExploreReply(const variable_list& explore_reply_vars, bool doit);
    virtual eExploreState getExploreState() { return NO_EXP; }

    // The string conversion of a printed value (see readStringPrm).
    std::string trimString(const char* buf) const;
    // guid as hexadecimal pairs joined by ':', with no blank at the end.
    std::string getGuid() const;

protected:
    virtual void clean() {}

    // Row-protocol readers of a printed value ("INTEGER: 5", "STRING: \"x\"",
    // "Hex-STRING: 00 05 "): they change only prm and first_found.
    int readStringPrm(std::string& prm, const char* value, bool doit);
    int readIntPrm(int32_t& prm, const char* value, bool doit);
    // A status constant: up(1)/1, down(2)/2, testing(3)/3, anything else 0.
    int readConstPrm(int32_t& prm, const char* value, bool doit);
    // Always store, no protocol: for fields filled by position.
    void readValueStr(std::string& prm, const char* value);
    void readValueInt(int32_t& prm, const char* value);

    // One binding offered to a row record R through its column table: 0 for a
    // binding of no column it reads (or one that carries no value), else the
    // checking reader's answer. The value is printed only when it is stored.
    template <class R, size_t N>
    int readColumns(R& self, const columns::Layout& layout, const columns::Column<R> (&cols)[N],
                    const variable_list& v, bool doit)
    {
        const columns::Column<R>* c = columns::find(layout, cols, v);
        return c != nullptr ? readField(columns::field(self, *c), v, doit) : 0;
    }
    int readField(const columns::Field& f, const variable_list& v, bool doit);
    // Stores the binding's value in the field whatever it holds (no protocol).
    void storeField(const columns::Field& f, const variable_list& v);

    bool first_found = false;
    std::string guid;

private:
    int checkSet(bool set, bool doit);
};

#endif
