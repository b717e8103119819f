#ifndef QORN_TEST_SNMP_LIBRARY_FOR_TESTS_H
#define QORN_TEST_SNMP_LIBRARY_FOR_TESTS_H

namespace qorntest {

// The switch daemon's net-snmp set-up (setUpSnmpLibrary), once per process,
// for tests, tools and benchmarks. When UFRA_ROOT is unset or empty, the
// library's persistent directory goes under a scratch root of its own
// (/tmp/qorn-snmp-XXXXXX, set as UFRA_ROOT for that call only and removed
// at exit), so nothing is made under /var. Returns the set-up's result.
int setUpSnmpLibraryOnce();

} // namespace qorntest

#endif
