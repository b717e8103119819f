/*
 * Reads the chassis backplane's single-valued objects from one list of bindings into plain fields.
 * SCALARS ties each object's number to a field and to the way its text is converted, and readGroup
 * applies it to the list. The object describes one chassis, so there is no row index to follow.
 */
#include "records/tsSwBoard.h"

#include "records/Scalars.h"
#include "records/ValueText.h"

#include <iostream>

namespace {

const oid BACK_PLANE_OID[] = {1, 3, 6, 1, 4, 1, 6203, 1, 2, 13};
// Scalars have no entry level below the group, so the same identifier serves as both table and
// entry.
const columns::Layout LAYOUT = columns::layout(BACK_PLANE_OID, BACK_PLANE_OID);

using scalars::Kind;
using S = scalars::Of<tsSwBoard>;

const scalars::Scalar<tsSwBoard> SCALARS[] = {
    S::text(1, &tsSwBoard::product_name),
    S::text(2, &tsSwBoard::serial_num),
    S::text(3, &tsSwBoard::pca_serial_num),
    S::text(4, &tsSwBoard::pca_assembly_num),
    S::text(5, &tsSwBoard::fru_num),
    S::number64(6, &tsSwBoard::chassis_id, Kind::HEX_NUMBER),
    S::text(7, &tsSwBoard::base_mac_addr, Kind::MAC),
    S::number64(8, &tsSwBoard::chassis_guid, Kind::DECIMAL_NUMBER),
};

} // namespace

tsSwBoard::tsSwBoard() { clean(); }

void tsSwBoard::clean()
{
    product_name.clear();
    serial_num.clear();
    pca_serial_num.clear();
    pca_assembly_num.clear();
    fru_num.clear();
    // Zero is the unset value of both 64-bit numbers, so a reader can't tell an unread one from a
    // real zero.
    chassis_id = 0;
    base_mac_addr.clear();
    chassis_guid = 0;
    first_found = false;
}

int tsSwBoard::parseExploreReply(const std::vector<variable_list>& vars)
{
    return scalars::readGroup(*this, LAYOUT, SCALARS, vars);
}

eExploreState tsSwBoard::getExploreState()
{
    return !serial_num.empty() && !product_name.empty() && !fru_num.empty() ? COMPLETE : PARTIAL;
}

std::string tsSwBoard::getBaseMacAddr() const { return valuetext::guidText(base_mac_addr); }

std::string tsSwBoard::dumpInfo() const
{
    // The chassis id is printed in decimal after its hexadecimal reading, so a received "10"
    // appears as 16.
    return "product_name " + product_name + " serial_num=" + serial_num + ", fru_num =" + fru_num +
           ", chassis_id=" + std::to_string(chassis_id) + ",chassis_guid =" + std::to_string(chassis_guid);
}

void tsSwBoard::dumpValues() { std::cout << dumpInfo() << '\n'; }
