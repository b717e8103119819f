/*
 * Decides whether a table row's field may be filled from a binding, and does the filling. The read
 * methods ask checkSet first and store only on its answer 0, whereas storeField and the readValue
 * methods store without asking. first_found carries state from one field to the next within a row,
 * so a row must be cleaned before it is reused.
 */
#include "records/TableInfo.h"

#include "records/ValueText.h"

#include <cstdio>

int TableInfo::parseExploreReply(const variable_list&, bool) { return 0; }

// Answers 0 to store, 3 for an unset field when doit is false, 1 for the first set field met and 2
// for later ones. With two fields already set, reading both gives 1 and then 2.
int TableInfo::checkSet(bool set, bool doit)
{
    if (set) {
        if (first_found)
            return 2;
        first_found = true;
        return 1;
    }
    return doit ? 0 : 3;
}

int TableInfo::readStringPrm(std::string& prm, const char* value, bool doit)
{
    const int rc = checkSet(!prm.empty(), doit);
    // If the conversion yields empty text the field still counts as unset, and the next call
    // stores again.
    if (rc == 0)
        prm = valuetext::convertString(value);
    return rc;
}

int TableInfo::readIntPrm(int32_t& prm, const char* value, bool doit)
{
    const int rc = checkSet(prm != -1, doit);
    if (rc == 0)
        prm = valuetext::convertInt(value);
    return rc;
}

int TableInfo::readConstPrm(int32_t& prm, const char* value, bool doit)
{
    const int rc = checkSet(prm != -1, doit);
    if (rc == 0)
        prm = valuetext::convertConst(value);
    return rc;
}

void TableInfo::readValueStr(std::string& prm, const char* value) { prm = valuetext::convertString(value); }

void TableInfo::readValueInt(int32_t& prm, const char* value) { prm = valuetext::convertInt(value); }

int TableInfo::readField(const columns::Field& f, const variable_list& v, bool doit)
{
    // Returns 0 as a store does, but neither the field nor first_found changes.
    if (bindings::isException(v))
        return 0;
    // A field without a text pointer must have an integer pointer, since it is read here.
    const bool set = f.text != nullptr ? !f.text->empty() : *f.integer != -1;
    const int rc = checkSet(set, doit);
    if (rc == 0)
        storeField(f, v);
    return rc;
}

void TableInfo::storeField(const columns::Field& f, const variable_list& v)
{
    if (bindings::isException(v))
        return;
    char small[valuetext::PRINT_BUF];
    // Declared outside the switch because text may point into it until the conversion below is
    // done.
    std::string large;
    const char* text = small;
    switch (f.source) {
    case columns::Source::PRINTED:
        valuetext::printInto(small, sizeof small, v);
        break;
    case columns::Source::OCTETS_HEX:
        valuetext::octetsAsHexInto(small, sizeof small, v);
        break;
    case columns::Source::PARTITION_KEY: {
        // The two sub-identifiers before the last one, in lower-case hexadecimal.
        const size_t n = v.name_length;
        // A name ending in 127, 255, 1 gives "7f:ff"; positions missing from a short name count as
        // 0, printed as "00".
        std::snprintf(small, sizeof small, "%02lx:%02lx", static_cast<unsigned long>(n >= 3 ? v.name[n - 3] : 0),
                      static_cast<unsigned long>(n >= 2 ? v.name[n - 2] : 0));
        break;
    }
    case columns::Source::VECTOR:
        large = valuetext::printed(v, valuetext::VECTOR_PRINT_BUF);
        text = large.c_str();
        break;
    }
    switch (f.reader) {
    case columns::Reader::TEXT:
        valuetext::convertStringInto(text, *f.text);
        break;
    case columns::Reader::INT:
        *f.integer = valuetext::convertInt(text);
        break;
    case columns::Reader::CONST:
        *f.integer = valuetext::convertConst(text);
        break;
    }
    // The raw copy is taken from the binding itself, not from the converted text.
    if (f.raw != nullptr)
        *f.raw = valuetext::octets(v);
}

std::string TableInfo::trimString(const char* buf) const { return valuetext::convertString(buf); }

std::string TableInfo::getGuid() const { return valuetext::guidText(guid); }
