#include "records/tsSwBoard.h"

tsSwBoard::tsSwBoard() { clean(); }

void tsSwBoard::clean()
{
    product_name.clear();
    serial_num.clear();
    pca_serial_num.clear();
    pca_assembly_num.clear();
    fru_num.clear();
    chassis_id = 0;
    base_mac_addr.clear();
    chassis_guid = 0;
    first_found = false;
}

int tsSwBoard::parseExploreReply(const std::vector<variable_list>&) { return 0; }
