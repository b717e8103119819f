#ifndef QORN_TEST_TOPO_DB_SERVERS_H
#define QORN_TEST_TOPO_DB_SERVERS_H

// The servers' side of the topology database read against the facts the
// fabric generator writes for them (servers.txt, or `fabric_gen servers`
// with the hardware server's generation options): each server's box, its
// physical HCAs, partitions, logical HCAs and switches with their ports, and
// the cabling of the logical switches to the switch ports, from both ends.

#include <map>
#include <string>
#include <vector>

namespace qorntest {

using FactLine = std::map<std::string, std::string>; // factWords of one line

// The fact lines of a servers.txt text.
std::vector<FactLine> readServerFacts(const std::string& text);

// Every difference between the database text and the facts, one line each;
// empty when they agree.
std::vector<std::string> serverMismatches(const std::string& db_text, const std::vector<FactLine>& facts);

} // namespace qorntest

#endif
