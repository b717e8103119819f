#ifndef QUILLD_RECORD_DUMP_H
#define QUILLD_RECORD_DUMP_H

// The record dumps of debug level 2: one labelled line per field.

#include "trace_rec.h"

#include <string>
#include <vector>

// Debug dump of a record, one labelled line per field (level 2 only).
void printMesg(trace_rec_t record);
// The labelled lines of a record's trace alternative ("detail_level     = 8").
std::vector<std::string> traceFieldLines(const trace_rec_t& record);

#endif
