#ifndef QORNSMD_SNMP_LIBRARY_H
#define QORNSMD_SNMP_LIBRARY_H

// The one set-up of the net-snmp library for a process: the switch daemon,
// its tests, tools and benchmarks call it once, before any thread uses the
// library. It pins the printed forms of values and identifiers that the MIB
// records and the trap decoder parse, whatever snmp.conf files or MIBS the
// host has:
//   - no configuration file is read and no state is saved; MIBS is emptied,
//     so no MIB module is loaded;
//   - the library's persistent directory is ufraPath("/var/ufra/qorn/snmp"),
//     made with mode 0700 (else the library makes /var/lib/snmp/...);
//   - identifiers print in the module form ("iso.3.6.1.4.1.6203.6.1" with no
//     MIB loaded); values with their type word ("INTEGER: 5", not "5"),
//     enumerations by label, time-ticks as "Timeticks: (123) 0:00:01.23",
//     octet strings 16 bytes to a line, with no text column.
//
// Returns 0, or -1 with errno set when the persistent directory could not be
// made; the library is set up all the same. Later calls do nothing and
// return the first call's result.
int setUpSnmpLibrary();

#endif
