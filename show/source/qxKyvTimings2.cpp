#include "show/source/qxKyvTimings2.h"
