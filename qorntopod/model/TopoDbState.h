#ifndef TOPO_DB_STATE_H
#define TOPO_DB_STATE_H

// The topology database file: its names and first-line length, which the
// model's callers and the tests read, and the writer's own state (its text
// buffer and the file-system calls tests replace), which only the writer
// (TopoDb.cpp) touches. A base of TopoModel, so these stay its members.

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>

struct TopoDbState {
    // Table names the callers pass to writeTopoDB; they only reach its trace.
    static constexpr const char* TABLE_CLUSTER = "ClusterNetwork";
    static constexpr const char* TABLE_CHASSIS = "Chassis";
    static constexpr const char* TABLE_NODE = "Nodes";
    static constexpr const char* TABLE_LPAR = "LPAR";
    static constexpr const char* TABLE_PORT = "Ports";

    // Resolved with ufraPath(); the temporary file sits beside the database
    // so that the rename replaces it in one step.
    static constexpr const char* TOPO_DB_FILE = "/opt/ufra/data/qorn/TopoDB";
    static constexpr const char* TOPO_DB_TMP_FILE = "/opt/ufra/data/qorn/TopoDB.tmp";

    // Length of the first line, which the time of the rewrite starts.
    static constexpr size_t TIME_LINE_LENGTH = 97;

protected:
    // The buffer writeTopoDB builds the text in, kept between rewrites.
    std::string db_text;
    // The calls of the database writer that tests replace.
    int (*rename_call)(const char*, const char*) = ::rename;
    int (*gethostname_call)(char*, size_t) = ::gethostname;
};

#endif
