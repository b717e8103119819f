/*
 * Holds the process's one settings object; a reset keeps references valid.
 */
#include "VitalqSettings.h"

namespace {
VitalqSettings the_settings;
}

VitalqSettings& vitalqSettings() { return the_settings; }

void resetVitalqSettings() { the_settings = VitalqSettings(); }
