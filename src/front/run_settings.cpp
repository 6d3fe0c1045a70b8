#include "front/run_settings.h"

// The one record of the run, all fields off until the option scan.
RunSettings run_settings{0, 0, 0, 0, 0, 0, "", 0};
